// The detail panes' refresh tick on the user-interface thread, and the longest EngineLock
// hold inside it:
//   - files: the Files pane showing a torrent of 10,000 files (piece maps included);
//   - pieces: the Pieces pane showing a torrent of 40,000 pieces, 500 of them partial;
//   - peers: the Peers pane showing 200 handshaken connections (plain sockets on 127.0.0.x
//     that connect to the engine's listener and send a handshake).
// Each iteration is one Show (copy under EngineLock, sort, model update) plus painting what
// it marked as changed, on Qt's offscreen platform. Counters: tick mean, 99th percentile and
// maximum, and the lock hold's maximum, in microseconds. A tick must stay well under a frame
// (16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file_rows.h"
#include "engine/peer_rows.h"
#include "engine/piece_rows.h"
#include "net/engine_clock.h"
#include "os/engine_lock.h"
#include "platform/string_table.h"
#include "tests/peer/peer_test_support.h"
#include "ui/panes/files_pane.h"
#include "ui/panes/peers_pane.h"
#include "ui/panes/pieces_pane.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(benchmark::State& state, std::vector<double>& ticks, double hold_max) {
    std::sort(ticks.begin(), ticks.end());
    double sum = 0;
    for (double v : ticks)
        sum += v;
    state.counters["tick_mean_us"] = sum / static_cast<double>(ticks.size());
    state.counters["tick_p99_us"] = ticks[ticks.size() * 99 / 100];
    state.counters["tick_max_us"] = ticks.back();
    state.counters["lock_hold_max_us"] = hold_max;
}

// Ticks the pane `state`'s iterations times; the lock hold is measured by the same copy the
// pane makes, timed apart.
template <typename Pane, typename Copy>
void Tick(benchmark::State& state, Pane& pane, uint64_t serial, Copy copy) {
    pane.resize(1200, 400);
    pane.show();
    pane.Show(serial);
    QApplication::processEvents();
    std::vector<double> ticks;
    double hold_max = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        pane.Show(serial);
        pane.repaint();
        ticks.push_back(Micros(Clock::now() - t0));
        {
            std::lock_guard lock(EngineLock);
            const Clock::time_point h0 = Clock::now();
            copy();
            hold_max = std::max(hold_max, Micros(Clock::now() - h0));
        }
    }
    Report(state, ticks, hold_max);
}

void BM_FilesPane(benchmark::State& state) {
    test::EngineHarness h;
    test::TorrentFixture f;
    f.name = "many files";
    f.piece_length = 65536;
    for (int i = 0; i < 10000; ++i)
        f.files.push_back(
            {"folder" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin",
             static_cast<uint64_t>(20000 + i * 37)});
    Torrent& t = h.Add(f);
    {
        std::lock_guard lock(EngineLock);
        for (uint32_t p = 0; p < t.piece_count; p += 3)
            t.picker.MarkHad(PieceIndex{p});
    }
    FilesPane pane(*h.engine);
    std::vector<TorrentFileRow> rows;
    Tick(state, pane, t.serial, [&] { TorrentFileRowsFill(t, true, rows); });
}
BENCHMARK(BM_FilesPane)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_PiecesPane(benchmark::State& state) {
    test::EngineHarness h;
    test::TorrentFixture f;
    f.name = "many pieces";
    f.piece_length = 32768;
    f.files = {{"big.bin", 40000ull * 32768}};
    Torrent& t = h.Add(f);
    {
        std::lock_guard lock(EngineLock);
        Bitfield everything(t.piece_count);
        for (uint32_t i = 0; i < t.piece_count; ++i)
            everything.Set(i);
        std::vector<BlockRequest> requests(1000);
        (void)t.picker.PickBlocks(everything, requests);
    }
    PiecesPane pane(*h.engine);
    std::vector<PartialPieceRow> rows;
    Tick(state, pane, t.serial, [&] { PartialPieceRowsFill(t, rows); });
    state.counters["partial_pieces"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_PiecesPane)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_PeersPane(benchmark::State& state) {
    constexpr int kPeers = 200;
    test::PeerNode node('N');
    node.h.engine_config.conns_per_torrent = kPeers + 10;
    node.h.engine_config.conns_globally = kPeers + 10;
    test::TorrentFixture f;
    f.name = "many peers";
    f.files = {{"a.bin", 4u << 20}};
    Torrent& t = node.AddEmpty(f);
    if (!node.Start()) {
        state.SkipWithError("no listener");
        return;
    }
    std::vector<std::unique_ptr<test::RawPeer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        auto peer = std::make_unique<test::RawPeer>();
        if (!peer->Connect(node.port(), test::kLoopback + 1 + static_cast<uint32_t>(i))) break;
        peer->SendHandshake(t.info_hash,
                            test::TestPeerId(static_cast<char>('a' + i % 26), "-LT2080-"));
        peers.push_back(std::move(peer));
    }
    (void)node.h.WaitFor([&] {
        size_t done = 0;
        for (const PeerConnection* peer : t.peers)
            done += peer->handshake_completed ? 1 : 0;
        return done >= peers.size();
    });
    PeersPane pane(*node.h.engine);
    std::vector<PeerRow> rows;
    Tick(state, pane, t.serial, [&] { PeerRowsFill(t, false, false, EngineNow32(), rows); });
    state.counters["connections"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_PeersPane)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kv::StringTableInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
