/*
 * Checks LogStore, a ring of the latest 512 lines that starts with an initialising line. Each line
 * is prefixed with "[hh:mm:ss]  ", counted from the time of day given to Initialize. LinesSince
 * returns each new line once, using a counter the reader keeps. A registered callback is posted
 * once per burst until NotificationHandled, and LogLine and LogText write into the program-wide
 * store.
 */
#include "util/log_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

TEST(LogStoreTest, KeepsTheLatest512LinesInOrder) {
    LogStore store;
    store.Initialize(0, 0);
    for (int i = 1; i <= 599; ++i)
        store.AddAt("line " + std::to_string(i), 0);
    // 600 lines with the first one: line 0 is now the 89th line written.
    ASSERT_EQ(store.count(), 512);
    EXPECT_EQ(store.LineText(0), "[00:00:00]  line 88");
    EXPECT_EQ(store.LineText(511), "[00:00:00]  line 599");
    // An index past the last line gives an empty string.
    EXPECT_EQ(store.LineText(512), "");
}

TEST(LogStoreTest, LinesAreStoredTerminalSafe) {
    // An auto-load file name: the window, a terminal and a pipe all get the same harmless line.
    LogStore store;
    store.Initialize(0, 0);
    store.AddAt("Unable to load '\x1b]0;X\x07\x1b[2J \xe2\x80\xae junk.torrent'", 0);
    EXPECT_EQ(store.LineText(1), "[00:00:00]  Unable to load '?]0;X??[2J ? junk.torrent'");
}

TEST(LogStoreTest, LinesSinceGivesEachNewLineOnceAndSkipsWhatTheRingLost) {
    LogStore store;
    store.Initialize(0, 0);
    uint64_t seen = 0;
    // seen starts at 0 and is moved past what is returned, so the second call finds nothing new.
    EXPECT_EQ(store.LinesSince(&seen),
              (std::vector<std::string>{"[00:00:00]  Kavolin Initializing..."}));
    EXPECT_TRUE(store.LinesSince(&seen).empty());
    store.AddAt("a", 0);
    store.AddAt("b", 0);
    EXPECT_EQ(store.LinesSince(&seen),
              (std::vector<std::string>{"[00:00:00]  a", "[00:00:00]  b"}));
    for (int i = 0; i < 600; ++i)
        store.AddAt("x" + std::to_string(i), 0);
    const std::vector<std::string> fresh = store.LinesSince(&seen);
    // 600 lines arrived since the last call but the ring kept only 512, so just those come back,
    // ending with the newest.
    ASSERT_EQ(fresh.size(), 512u);
    EXPECT_EQ(fresh.back(), "[00:00:00]  x599");
}

TEST(LogStoreTest, StartsWithTheInitialisingLineAndClearsToNothing) {
    LogStore store;
    store.Initialize();
    ASSERT_EQ(store.count(), 1);
    EXPECT_NE(store.LineText(0).find("]  Kavolin Initializing..."), std::string::npos);
    store.Clear();
    EXPECT_EQ(store.count(), 0);
    store.Add("one");
    ASSERT_EQ(store.count(), 1);
    // substr(10) drops the ten-character "[hh:mm:ss]" and leaves the two spaces before the text.
    EXPECT_EQ(store.LineText(0).substr(10), "  one");
}

TEST(LogStoreTest, TimePrefixCountsFromTheInitialTimeOfDay) {
    LogStore store;
    const uint32_t tick0 = 0xFFFFF000u;  // the tick count wraps between the lines
    // The start is 23:59:58.500, in milliseconds. The test expects elapsed ticks to be counted
    // across the 32-bit wrap, and the time of day to roll past midnight to 00:00:00.
    store.Initialize((23 * 3600 + 59 * 60 + 58) * 1000 + 500, tick0);
    store.AddAt("a", tick0 + 400);                       // 23:59:58.900
    store.AddAt("b", tick0 + 600);                       // 23:59:59.100
    store.AddAt("c", tick0 + 1600);                      // 00:00:00.100 the next day
    store.AddAt("d", tick0 + (3600 + 61) * 1000 + 500);  // 01:01:00
    EXPECT_EQ(store.LineText(1), "[23:59:58]  a");
    EXPECT_EQ(store.LineText(2), "[23:59:59]  b");
    EXPECT_EQ(store.LineText(3), "[00:00:00]  c");
    EXPECT_EQ(store.LineText(4), "[01:01:00]  d");
}

TEST(LogStoreTest, ABurstPostsOneNotificationUntilItIsHandled) {
    LogStore store;
    store.Initialize(0, 0);  // nobody registered: nothing posted, nothing pending
    std::atomic<int> posted{0};
    store.Register([&] { ++posted; });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 100; ++i)
                store.Add("writer " + std::to_string(t));
        });
    }
    for (auto& w : writers)
        w.join();
    // Four threads wrote 400 lines but only one notification was posted, because the first was not
    // yet handled. The count is 401 with the initialising line.
    EXPECT_EQ(posted.load(), 1);
    EXPECT_EQ(store.count(), 401);

    store.NotificationHandled();
    store.Add("again");
    store.Add("and again");
    EXPECT_EQ(posted.load(), 2);

    // With an empty callback registered, nothing is posted even after the flag is cleared.
    store.Register({});
    store.NotificationHandled();
    store.Add("unheard");
    EXPECT_EQ(posted.load(), 2);
}

TEST(LogStoreTest, LogLineFormatsIntoTheProgramStore) {
    LogStore& store = GlobalLogStore();
    store.Clear();
    LogLine("Loaded ipfilter.dat (%d entries)", 12);
    // LogText takes its text as it is, so "%d" is not treated as a format.
    LogText("as it is: %d");
    std::string long_text(10000, 'x');
    LogLine("%s", long_text.c_str());
    ASSERT_EQ(store.count(), 3);
    EXPECT_EQ(store.LineText(0).substr(12), "Loaded ipfilter.dat (12 entries)");
    EXPECT_EQ(store.LineText(1).substr(12), "as it is: %d");
    // The 10000-character text keeps kLineLimit - 1 characters after the twelve-character prefix.
    EXPECT_EQ(store.LineText(2).size(), 12 + LogStore::kLineLimit - 1);
    store.Clear();
}

TEST(LogStoreTest, LoggerMaskAndPeerFilterStartAtZero) {
    EXPECT_EQ(LoggerMask.load(), 0u);
    EXPECT_EQ(LoggerPeerFilter.load(), 0u);
}

}  // namespace
}  // namespace kv
