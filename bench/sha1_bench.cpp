// SHA-1 throughput on 16 KiB (a typical piece block) and 1 MiB inputs: the program's own
// code on the automatic path and on the portable path, and libcrypto's when it is available.
// After the table, one line per size gives our automatic path's speed relative to libcrypto.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "util/sha1.h"

#if KAVOLIN_BENCH_LIBCRYPTO
#include <openssl/evp.h>
#endif

namespace {

std::vector<uint8_t> Input(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

void Ours(benchmark::State& state, kv::Sha1Path path) {
    const auto data = Input(static_cast<size_t>(state.range(0)));
    kv::Sha1 sha(path);
    for (auto _ : state) {
        sha.Update(data.data(), data.size());
        benchmark::DoNotOptimize(sha.Final());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1Auto(benchmark::State& state) {
    Ours(state, kv::Sha1Path::kAuto);
}
void BM_Sha1Portable(benchmark::State& state) {
    Ours(state, kv::Sha1Path::kPortable);
}
BENCHMARK(BM_Sha1Auto)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sha1Portable)->Arg(16 << 10)->Arg(1 << 20);

#if KAVOLIN_BENCH_LIBCRYPTO
void BM_Sha1Libcrypto(benchmark::State& state) {
    const auto data = Input(static_cast<size_t>(state.range(0)));
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1Libcrypto)->Arg(16 << 10)->Arg(1 << 20);
#endif

// Keeps the time per iteration of every run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        for (const char* size : {"16384", "1048576"}) {
            auto ours = seconds_.find(std::string("BM_Sha1Auto/") + size);
            auto theirs = seconds_.find(std::string("BM_Sha1Libcrypto/") + size);
            if (ours == seconds_.end() || theirs == seconds_.end()) continue;
            std::printf("ratio ours/libcrypto (auto path, %s bytes): %.3f (%s path)\n", size,
                        theirs->second / ours->second,
                        kv::Sha1HasHardwarePath() ? "SHA-NI" : "portable");
        }
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
