// The torrent list's refresh tick with 1,000 torrents while the engine transfers.
//
// One process holds two engines, each with its own network thread: a seed and the listed
// engine, which downloads a large torrent from the seed over 127.0.0.1 while it also lists
// 999 small torrents (half of them running, half stopped). The view is shown on Qt's
// offscreen platform. Measured on the user-interface thread:
//   - refresh: one TorrentListView::Refresh (copy under EngineLock, sort, model update);
//   - refresh_paint: the same plus painting what it marked as changed;
//   - lock_hold: the time EngineLock is held to copy the rows (the same copy Refresh makes),
//     from the moment the lock is taken to its release.
// Counters give the mean, the 99th percentile and the maximum in microseconds (lock_hold_cpu:
// the thread's CPU time while holding the lock, without preemption), the lock wait, and the
// transfer rate during the run (0 means the transfer was over: rerun with a larger
// --size_mib). The download is held to 24 MiB/s so that it lasts.
//
// Both engines share the one EngineLock of the process, so the lock waits include the
// seed's passes; a real program has one engine.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/peer_record.h"
#include "os/engine_lock.h"
#include "platform/string_table.h"
#include "tests/peer/peer_test_support.h"
#include "ui/torrent_list/torrent_list_row.h"
#include "ui/torrent_list/torrent_list_view.h"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListedTorrents = 1000;
uint64_t g_size_mib = 1536;
// The download is held to this rate so that it lasts through every benchmark.
constexpr uint32_t kTransferLimit = 24 << 20;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time of the calling thread, in microseconds: the lock hold without the time the
// thread was preempted while holding it.
double ThreadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct World {
    World() : seed('S'), node('L') {
        big.name = "transfer";
        big.piece_length = 1 << 20;
        for (uint64_t i = 0; i < g_size_mib / 64; ++i)
            big.files.push_back({"part" + std::to_string(i) + ".bin", 64ull << 20});
        for (size_t i = 0; i < big.files.size(); ++i)
            big.WriteFile(seed.h.data_dir(), i);
        seed.AddSeed(big);

        for (int i = 1; i < kListedTorrents; ++i) {
            test::TorrentFixture f;
            f.name = "listed torrent " + std::to_string(i);
            f.seed = static_cast<uint8_t>(i);
            f.files = {{"a.bin", 40000 + static_cast<uint64_t>(i) * 1000}};
            Torrent& t = node.h.Add(f);
            if (i % 2 == 0) {
                std::lock_guard lock(EngineLock);
                TorrentForceStart(*node.h.engine, t);
            }
        }
        target = &node.AddEmpty(big);
        if (!seed.Start() || !node.Start()) std::abort();
        {
            std::lock_guard lock(EngineLock);
            target->rate_limiter.download_limit = kTransferLimit;
            if (!TorrentAddPeer(*target, test::kLoopback, seed.port())) std::abort();
        }
        // Measure only once the data flows.
        if (!node.h.WaitFor([&] { return target->downloaded > (8u << 20); }, 120000)) {
            std::abort();
        }
        view = std::make_unique<TorrentListView>(*node.h.engine);
        view->resize(1400, 800);
        view->show();
        QApplication::processEvents();
        view->Refresh();
        view->selectAll();
    }
    ~World() { view.reset(); }

    uint64_t Downloaded() {
        std::lock_guard lock(EngineLock);
        return target->downloaded;
    }

    test::TorrentFixture big;
    test::PeerNode seed;
    test::PeerNode node;
    Torrent* target = nullptr;
    std::unique_ptr<TorrentListView> view;
};

World* g_world = nullptr;

struct Samples {
    std::vector<double> values;
    void Report(benchmark::State& state, const std::string& name) {
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        double sum = 0;
        for (double v : values)
            sum += v;
        state.counters[name + "_mean_us"] = sum / values.size();
        state.counters[name + "_p99_us"] = values[values.size() * 99 / 100];
        state.counters[name + "_max_us"] = values.back();
    }
};

void ReportTransfer(benchmark::State& state, uint64_t before, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["transfer_MiBps"] =
        static_cast<double>(g_world->Downloaded() - before) / seconds / (1 << 20);
}

// Every row changes between two ticks (worst case for the model) when all_rows is set;
// otherwise only what the transfer changes.
void TouchAll(bool all_rows) {
    if (!all_rows) return;
    std::lock_guard lock(EngineLock);
    for (const auto& t : g_world->node.h.engine->torrents)
        t->uploaded += 1;
}

void BM_Refresh(benchmark::State& state) {
    const bool all_rows = state.range(0) != 0;
    Samples refresh;
    const uint64_t before = g_world->Downloaded();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        TouchAll(all_rows);
        QApplication::processEvents();
        state.ResumeTiming();
        const Clock::time_point t0 = Clock::now();
        g_world->view->Refresh();
        refresh.values.push_back(Micros(Clock::now() - t0));
    }
    refresh.Report(state, "refresh");
    ReportTransfer(state, before, start);
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_RefreshAndPaint(benchmark::State& state) {
    const bool all_rows = state.range(0) != 0;
    Samples tick;
    const uint64_t before = g_world->Downloaded();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        TouchAll(all_rows);
        state.ResumeTiming();
        const Clock::time_point t0 = Clock::now();
        g_world->view->Refresh();
        // Paints what the refresh marked as changed.
        QApplication::processEvents();
        tick.values.push_back(Micros(Clock::now() - t0));
    }
    tick.Report(state, "refresh_paint");
    ReportTransfer(state, before, start);
}
BENCHMARK(BM_RefreshAndPaint)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_LockHold(benchmark::State& state) {
    const bool with_availability = state.range(0) != 0;
    Samples hold;
    Samples hold_cpu;
    Samples wait;
    // Refilled each time, as the view refills the rows of its previous refresh.
    std::vector<TorrentListRow> rows;
    const uint64_t before = g_world->Downloaded();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        const Clock::time_point asked = Clock::now();
        {
            std::lock_guard lock(EngineLock);
            const Clock::time_point taken = Clock::now();
            const double cpu = ThreadCpuMicros();
            TorrentListRowsCopy(*g_world->node.h.engine, with_availability, rows);
            hold_cpu.values.push_back(ThreadCpuMicros() - cpu);
            hold.values.push_back(Micros(Clock::now() - taken));
            wait.values.push_back(Micros(taken - asked));
        }
        benchmark::DoNotOptimize(rows.data());
    }
    hold.Report(state, "lock_hold");
    hold_cpu.Report(state, "lock_hold_cpu");
    wait.Report(state, "lock_wait");
    ReportTransfer(state, before, start);
}
BENCHMARK(BM_LockHold)->Arg(1)->Arg(0)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mib=", 11) == 0)
            kv::g_size_mib = std::atoll(argv[i] + 11);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kv::StringTableInit();
    benchmark::Initialize(&argc, argv);
    kv::World world;
    kv::g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
