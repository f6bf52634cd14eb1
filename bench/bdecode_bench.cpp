// Decoding a large .torrent: 10 MB of piece digests plus a few thousand file entries.
#include <benchmark/benchmark.h>

#include <string>

#include "bencode/bvalue.h"

namespace {

// Builds the bencoded input: 5,000 file entries spread over 50 folders (i % 50), then a
// 10,000,000-byte pieces string.
std::string LargeTorrent() {
    kv::BValue root;
    kv::BSetString(kv::BDictSet(root, "announce"), "http://127.0.0.1:6969/announce");
    kv::BValue& info = kv::BDictSet(root, "info");
    kv::BValue& files = kv::BDictSet(info, "files");
    kv::BMakeList(files);
    for (int i = 0; i < 5000; ++i) {
        kv::BValue& file = kv::BListAppend(files);
        kv::BSetInt64(kv::BDictSet(file, "length"), 1'000'000 + i);
        kv::BValue& path = kv::BDictSet(file, "path");
        kv::BSetString(kv::BListAppend(path), "folder " + std::to_string(i % 50));
        kv::BSetString(kv::BListAppend(path), "file " + std::to_string(i) + ".bin");
    }
    kv::BSetString(kv::BDictSet(info, "name"), "large");
    kv::BSetInt(kv::BDictSet(info, "piece length"), 32768);
    // 20 bytes per digest times 500,000 pieces gives the 10,000,000-byte string.
    kv::BSetString(kv::BDictSet(info, "pieces"), std::string(20 * 500'000, 'x'));
    return kv::BEncode(root);
}

void BM_BDecodeLargeTorrent(benchmark::State& state) {
    // Encoded once, outside the timed loop, so each iteration measures decoding alone.
    const std::string bytes = LargeTorrent();
    for (auto _ : state) {
        // A fresh value each iteration, so no decode starts from a previous iteration's tree.
        kv::BValue value;
        std::string_view info;
        benchmark::DoNotOptimize(
            kv::BDecode(bytes.data(), bytes.data() + bytes.size(), value, &info));
    }
    // Iterations times input size lets the library report throughput in bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BDecodeLargeTorrent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
