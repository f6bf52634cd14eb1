// The engine on real files: a started DiskThread on temporary folders, an Engine, and the
// tick driven either by the test itself (Pass, Second: engine time stepped by hand) or by the
// real NetworkThread (StartNetworkThread: engine time follows the clock), while the test
// thread plays the user interface. Every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_tick.h"
#include "engine/torrent_list.h"
#include "net/engine_clock.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "settings/disk_config.h"
#include "settings/engine_config.h"
#include "storage/disk_thread.h"
#include "tests/support/temp_dir.h"
#include "tests/support/torrent_fixture.h"
#include "util/log_store.h"

namespace kv::test {

inline constexpr int kWaitMs = 10000;

class EngineHarness {
  public:
    // start_disk false: the disk thread only starts with StartDisk(), so requests stay
    // pending until then.
    explicit EngineHarness(bool start_disk = true) {
        disk_config.diskio_delay = 0;
        disk_config.diskio_write_queue_size = 0;  // every write goes out at once
        engine_config.upnp = 0;  // the tick would otherwise look for a router on the network
        disk = std::make_unique<DiskThread>(disk_config);
        engine = std::make_unique<Engine>(*disk, engine_config);
        SetEngineTime(1'700'000'000);
        (void)CreateDirectories(data_dir());
        (void)CreateDirectories(torrent_dir());
        if (start_disk) StartDisk();
    }

    ~EngineHarness() {
        StopNetworkThread();
        // Let every request come back, so no storage is destroyed under the disk thread.
        if (disk_started_) {
            WaitFor([&] { return disk->outstanding_requests() == 0; });
        }
        disk.reset();
        std::lock_guard lock(EngineLock);
        engine.reset();
    }

    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    void StartDisk() {
        disk->Start();
        disk_started_ = true;
    }

    std::string data_dir() const { return dir / "data"; }
    std::string torrent_dir() const { return dir / "torrents"; }

    // Writes the .torrent, loads it, places its data under data_dir() and adds it.
    Torrent& Add(const TorrentFixture& fixture, bool already_complete = false) {
        const std::string path =
            torrent_dir() + "/" + fixture.name + std::to_string(added_++) + ".torrent";
        (void)FileWriteAll(path, fixture.Bencode());
        std::unique_ptr<Metainfo> metainfo = TorrentLoad(path);
        if (!metainfo) std::abort();
        std::unique_ptr<Torrent> t = TorrentCreate(std::move(metainfo), engine_config);
        t->storage->SetDataPath(fixture.DataPath(data_dir()));
        std::lock_guard lock(EngineLock);
        return TorrentAdd(*engine, std::move(t), already_complete);
    }

    // One pass of the loop without the second flag.
    void Pass() {
        std::lock_guard lock(EngineLock);
        EngineTick(*engine, 1, false);
    }

    // Engine time moves on by a second and the tick runs with the second flag.
    void Second() {
        std::lock_guard lock(EngineLock);
        SetEngineTime(EngineTimeNow() + 1);
        EngineTick(*engine, 1000, true);
    }

    // Engine seconds until the queue manager has acted `runs` more times (it acts every tenth
    // second, or at the next one after a kick).
    void QueueRuns(int runs) {
        const uint64_t until = engine->queue.runs + static_cast<uint64_t>(runs);
        for (int second = 0; second < 10 * runs + 10 && engine->queue.runs < until; ++second)
            Second();
    }

    // Passes (and, every 50th, a second) until the condition holds under EngineLock, at most
    // timeout_ms. With the network thread running only the condition is polled.
    bool WaitFor(const std::function<bool()>& condition, int timeout_ms = kWaitMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (int pass = 1;; ++pass) {
            {
                std::lock_guard lock(EngineLock);
                if (condition()) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!network) (pass % 50 == 0) ? Second() : Pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool WaitIdle(const Torrent& t, int timeout_ms = kWaitMs) {
        return WaitFor([&] { return t.storage->pending_requests.load() == 0; }, timeout_ms);
    }

    // The program's arrangement: the network thread runs EngineTick after every pass and
    // wakes up for finished disk work.
    [[nodiscard]] bool StartNetworkThread() {
        network = std::make_unique<NetworkThread>();
        if (network->Init() != kErrSuccess) return false;
        if (network->AddWakeFd(disk->completion_event_fd()) != kErrSuccess) return false;
        network->SetDiskThread(disk.get());
        network->Start(
            [this](uint32_t elapsed_ms, bool second) { EngineTick(*engine, elapsed_ms, second); });
        return true;
    }
    void StopNetworkThread() {
        if (!network) return;
        network->Stop();
        network.reset();
    }

    // The log store's lines without their time prefix.
    static std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        const LogStore& store = GlobalLogStore();
        for (int i = 0; i < store.count(); ++i) {
            const std::string text = store.LineText(i);
            const size_t start = text.find("]  ");
            lines.push_back(start == std::string::npos ? text : text.substr(start + 3));
        }
        return lines;
    }

    TempDir dir;
    DiskConfig disk_config;
    EngineConfig engine_config;
    std::unique_ptr<DiskThread> disk;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<NetworkThread> network;

  private:
    bool disk_started_ = false;
    int added_ = 0;
};

}  // namespace kv::test
