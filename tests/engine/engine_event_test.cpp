/*
 * Tests EngineEventQueue, the queue through which the engine posts events, each naming a torrent
 * by serial, for the front end to drain. Post calls the wake function once per event. Drain hands
 * back events in posting order and empties the queue, including when another thread posts. A last
 * case uses EngineHarness to show that a serial left in a drained event resolves to nothing once
 * its torrent is removed, and that a new torrent gets a different serial.
 */
#include "engine/engine_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

TEST(EngineEventQueueTest, DrainsInOrderAndWakesOncePerPost) {
    EngineEventQueue queue;
    int wakes = 0;
    queue.SetWakeFunction([&] { ++wakes; });
    queue.Post({EngineEventKind::kFinished, 7});
    queue.Post({EngineEventKind::kError, 9});
    // One wake per Post, not one per batch waiting to be drained.
    EXPECT_EQ(wakes, 2);
    const std::vector<EngineEvent> expected = {{EngineEventKind::kFinished, 7},
                                               {EngineEventKind::kError, 9}};
    EXPECT_EQ(queue.Drain(), expected);
    // A second drain with nothing posted in between is empty.
    EXPECT_TRUE(queue.Drain().empty());
}

TEST(EngineEventQueueTest, PostsFromAnotherThreadAreAllDrained) {
    EngineEventQueue queue;
    std::atomic<int> wakes{0};
    queue.SetWakeFunction([&] { ++wakes; });
    std::thread poster([&] {
        for (uint64_t i = 1; i <= 1000; ++i)
            queue.Post({EngineEventKind::kFinished, i});
    });
    std::vector<EngineEvent> seen;
    // Drains repeatedly while the poster runs: one drain may return only part of the posts, so the
    // loop collects until all 1000 are seen.
    while (seen.size() < 1000) {
        for (const EngineEvent& e : queue.Drain())
            seen.push_back(e);
    }
    poster.join();
    // Serials arrive as 1..1000 in order, so no event was lost, repeated or reordered across
    // drains.
    for (uint64_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].torrent_serial, i + 1);
    EXPECT_EQ(wakes.load(), 1000);
}

// The event names the torrent by serial: once the torrent is removed the front end finds
// nothing, even when a new torrent was created in the meantime.
TEST(EngineEventQueueTest, EventOfARemovedTorrentFindsNothing) {
    test::EngineHarness h;
    Torrent& first = h.Add(test::SmallMultiFile());
    const uint64_t serial = first.serial;
    {
        // The error and the removal are done under EngineLock together, as the engine's torrent
        // calls expect.
        std::lock_guard lock(EngineLock);
        TorrentSetError(*h.engine, first, "Disk on fire");
        TorrentRemove(*h.engine, first, 0);
    }
    Torrent& second = h.Add(test::SmallMultiFile(1));
    EXPECT_NE(second.serial, serial);
    const std::vector<EngineEvent> events = h.engine->events.Drain();
    // Only the error was posted. Removing and adding torrents add no event here.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EngineEventKind::kError);
    std::lock_guard lock(EngineLock);
    EXPECT_EQ(TorrentFindBySerial(*h.engine, events[0].torrent_serial), nullptr);
    EXPECT_EQ(TorrentFindBySerial(*h.engine, second.serial), &second);
}

}  // namespace
}  // namespace kv
