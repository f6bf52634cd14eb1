// How long a resume save holds EngineLock with 1,000 torrents.
//
// One engine lists --torrents torrents (default 1,000; four files each, a third of their
// pieces had, every other one running with a few known peers), as a program that has run for
// a while does. The main thread saves resume.dat as the front end's timer does (ResumeSave),
// --saves times (default 30). A probe thread plays the network thread: it takes and releases
// EngineLock again and again and records how long each take waited. Its longest wait is the
// longest time a save kept the lock from the rest of the program.
//
// Printed: over the saves, the longest and the median of each save's longest probe wait, the
// longest and the median save (wall time, encoding and writing with its flush), and the
// file's size. The folder is a fresh one under --dir (default: the system's temporary
// folder); give a folder on the disk the settings live on, since the flush is much of a
// save's time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/peer_record.h"
#include "engine/resume_file.h"
#include "engine/torrent_state.h"
#include "os/engine_lock.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void AddTorrents(test::EngineHarness& h, int count) {
    for (int i = 0; i < count; ++i) {
        test::TorrentFixture f;
        f.name = "torrent " + std::to_string(i);
        f.seed = static_cast<uint8_t>(i);
        for (int file = 0; file < 4; ++file)
            f.files.push_back({"file" + std::to_string(file) + ".bin", 250000 + uint64_t(i) * 64});
        Torrent& t = h.Add(f);
        std::lock_guard lock(EngineLock);
        for (uint32_t piece = 0; piece < t.piece_count; piece += 3)
            t.picker.MarkHad(PieceIndex(piece));
        t.uploaded = uint64_t(i) * 1000;
        t.downloaded = uint64_t(i) * 700;
        if (i % 2 == 0) {
            TorrentForceStart(*h.engine, t);
            for (uint16_t peer = 0; peer < 8; ++peer)
                (void)TorrentAddPeer(t, 0x7F000001, static_cast<uint16_t>(20000 + peer));
        }
    }
}

int Run(int torrents, int saves, const std::string& parent) {
    test::EngineHarness h;
    const std::string dir = parent + "/kavolin-resume-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    h.engine->resume_path = ResumeFilePath(dir + "/");
    AddTorrents(h, torrents);

    // The probe's longest wait since the main thread last cleared it, in nanoseconds.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longest_wait{0};
    std::thread probe([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const Clock::time_point before = Clock::now();
            { std::lock_guard lock(EngineLock); }
            const int64_t waited = (Clock::now() - before).count();
            int64_t seen = longest_wait.load();
            while (waited > seen && !longest_wait.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    std::vector<double> hold_ms;
    std::vector<double> save_ms;
    for (int i = 0; i < saves; ++i) {
        longest_wait.store(0);
        const Clock::time_point before = Clock::now();
        if (!ResumeSave(*h.engine, false)) {
            std::fprintf(stderr, "resume_save_bench: the save failed\n");
            std::exit(1);
        }
        save_ms.push_back(Millis(Clock::now() - before));
        // The probe's wait ends when the save lets go of the lock; give it time to record it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hold_ms.push_back(Millis(Clock::duration(longest_wait.load())));
    }
    stop.store(true);
    probe.join();

    const uintmax_t size = std::filesystem::file_size(h.engine->resume_path);
    std::printf("torrents %d, saves %d, resume.dat %ju bytes\n", torrents, saves, size);
    std::printf(
        "EngineLock held by a save (the probe's longest wait): longest %.3f ms, median "
        "%.3f ms\n",
        *std::max_element(hold_ms.begin(), hold_ms.end()), Median(hold_ms));
    std::printf("save: longest %.3f ms, median %.3f ms\n",
                *std::max_element(save_ms.begin(), save_ms.end()), Median(save_ms));
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    int torrents = 1000;
    int saves = 30;
    std::string dir = std::filesystem::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--torrents") == 0) {
            torrents = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--saves") == 0) {
            saves = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            dir = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--torrents N] [--saves N] [--dir FOLDER]\n", argv[0]);
            return 2;
        }
    }
    return kv::Run(torrents, saves, dir);
}
