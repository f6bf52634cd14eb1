/*
 * These tests check the IP filter. IpFilterParse turns blocklist text into ranges, one per line
 * that holds a valid address pair, and keeps them in file order. IpFilter::Assign sorts the ranges
 * and merges them, and IsBlocked looks an address up in the result. IpFilterApply loads
 * ipfilter.dat from a settings directory into the global filter, and does so again only when the
 * file's time or the on switch changes. The file tests hold EngineLock for every call that touches
 * the global filter.
 */
#include "net/ip_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "os/engine_lock.h"
#include "os/file.h"
#include "tests/net/log_lines.h"
#include "tests/support/temp_dir.h"
#include "util/ipv4.h"

namespace kv {
namespace {

using test::LogLinesEndingWith;

// Gives the same 32-bit numbers that IpFilterParse produces, so expected ranges can be written as
// dotted text.
uint32_t Ip(const char* text) {
    return ParseIPv4(text);
}

TEST(IpFilterParseTest, ReadsTheRangeOfEveryLineThatHoldsOne) {
    struct Case {
        const char* line;
        bool is_range;
        const char* first;
        const char* last;
    };
    // A range is accepted with "-", ",", a space or several of them ("-\t-") between the
    // addresses. Text after the second address and a trailing CR are ignored. Leading zeros
    // ("001") are read as the plain number. A line is rejected for a single address, a leading
    // "#", text before the first address, an octet above 255, or three or five octets.
    const Case cases[] = {
        {"1.2.3.4 - 1.2.3.10", true, "1.2.3.4", "1.2.3.10"},
        {"1.2.3.4-1.2.3.10", true, "1.2.3.4", "1.2.3.10"},
        {"1.2.3.4,1.2.3.10", true, "1.2.3.4", "1.2.3.10"},
        {"1.2.3.4 1.2.3.10", true, "1.2.3.4", "1.2.3.10"},
        {"1.2.3.4 -\t- 1.2.3.10", true, "1.2.3.4", "1.2.3.10"},
        {"1.2.3.4 - 1.2.3.10 , 000 , Some Network", true, "1.2.3.4", "1.2.3.10"},
        {"1.2.3.4 - 1.2.3.10\r", true, "1.2.3.4", "1.2.3.10"},  // CR LF line ends
        {"001.002.003.004 - 1.2.3.10", true, "1.2.3.4", "1.2.3.10"},
        {"200.0.0.0 - 255.255.255.255", true, "200.0.0.0", "255.255.255.255"},
        {"0.0.0.0 - 0.255.255.255", true, "0.0.0.0", "0.255.255.255"},
        {"1.2.3.4", false, "", ""},  // one address alone
        {"1.2.3.4\r", false, "", ""},
        {"", false, "", ""},
        {"# 1.2.3.4 - 1.2.3.10", false, "", ""},
        {"Some Network:1.2.3.4-1.2.3.10", false, "", ""},
        {"1.2.3.4 - somewhere", false, "", ""},
        {"1.2.3.4;;1.2.3.10", false, "", ""},  // only one character may end the first address
        {"1.2.3.256 - 1.2.3.10", false, "", ""},
        {"1.2.3.4 - 1.2.3", false, "", ""},
        {"1.2.3.4.5 - 1.2.3.10", false, "", ""},
        {"255.255.255.256 - 255.255.255.255", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The whole text is parsed at once, so a one-line input must give either no range or
        // exactly one.
        std::vector<IpRange> ranges = IpFilterParse(c.line);
        if (!c.is_range) {
            EXPECT_TRUE(ranges.empty());
            continue;
        }
        // This is an ASSERT rather than an EXPECT, so ranges[0] is never read from an empty
        // vector.
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(ranges[0].first, Ip(c.first));
        EXPECT_EQ(ranges[0].last, Ip(c.last));
    }
}

TEST(IpFilterParseTest, KeepsTheFileOrderAcrossLinesAndSkipsTheRest) {
    std::vector<IpRange> ranges = IpFilterParse(
        "# blocklist\n"
        "9.9.9.9 - 9.9.9.10\n"
        "\n"
        "bad line\n"
        "1.1.1.1-1.1.1.2\r\n"
        "5.5.5.5 - 5.5.5.1");  // last line without LF; written backwards
    EXPECT_EQ(ranges, (std::vector<IpRange>{{Ip("9.9.9.9"), Ip("9.9.9.10")},
                                            {Ip("1.1.1.1"), Ip("1.1.1.2")},
                                            {Ip("5.5.5.5"), Ip("5.5.5.1")}}));
}

TEST(IpFilterTest, EveryAddressOfAListedRangeIsBlockedHoweverRangesNest) {
    IpFilter filter;
    filter.Assign(
        IpFilterParse("10.0.0.0 - 10.255.255.255\n"
                      "10.1.0.0 - 10.1.0.255\n"
                      "10.2.0.0 - 10.2.0.0\n"));
    for (const char* blocked : {"10.0.0.0", "10.0.0.9", "10.1.0.7", "10.2.0.0", "10.2.0.1",
                                "10.200.0.1", "10.255.255.255"}) {
        EXPECT_TRUE(filter.IsBlocked(Ip(blocked))) << blocked;
    }
    // These are the addresses just outside the merged range, plus both ends of the address space.
    for (const char* open : {"9.255.255.255", "11.0.0.0", "0.0.0.0", "255.255.255.255"}) {
        EXPECT_FALSE(filter.IsBlocked(Ip(open))) << open;
    }
    EXPECT_EQ(filter.ranges(), (std::vector<IpRange>{{Ip("10.0.0.0"), Ip("10.255.255.255")}}));
}

TEST(IpFilterTest, MergesOverlappingAndTouchingRangesAndDropsBackwardOnes) {
    IpFilter filter;
    filter.Assign({
        {Ip("1.0.0.20"), Ip("1.0.0.30")},
        {Ip("1.0.0.1"), Ip("1.0.0.10")},
        {Ip("1.0.0.11"), Ip("1.0.0.12")},   // touches the one before
        {Ip("1.0.0.5"), Ip("1.0.0.6")},     // inside
        {Ip("1.0.0.25"), Ip("1.0.0.40")},   // overlaps
        {Ip("1.0.0.100"), Ip("1.0.0.50")},  // backwards: no address
        {Ip("250.0.0.0"), Ip("255.255.255.255")},
        {Ip("0.0.0.0"), Ip("0.0.0.0")},
    });
    EXPECT_EQ(filter.ranges(), (std::vector<IpRange>{{Ip("0.0.0.0"), Ip("0.0.0.0")},
                                                     {Ip("1.0.0.1"), Ip("1.0.0.12")},
                                                     {Ip("1.0.0.20"), Ip("1.0.0.40")},
                                                     {Ip("250.0.0.0"), 0xFFFFFFFFu}}));
    EXPECT_TRUE(filter.IsBlocked(0));
    EXPECT_FALSE(filter.IsBlocked(1));
    EXPECT_TRUE(filter.IsBlocked(Ip("1.0.0.12")));
    EXPECT_FALSE(filter.IsBlocked(Ip("1.0.0.13")));
    EXPECT_FALSE(filter.IsBlocked(Ip("1.0.0.75")));
    EXPECT_TRUE(filter.IsBlocked(0xFFFFFFFFu));

    IpFilter empty;
    EXPECT_FALSE(empty.IsBlocked(0));
    EXPECT_FALSE(empty.IsBlocked(Ip("10.0.0.1")));
}

// The file in a settings directory, driven through the apply step as SettingsApply does.
class IpFilterFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log store is emptied here so that the later line counts start from zero.
        GlobalLogStore().Clear();
        std::lock_guard lock(EngineLock);
        GlobalIpFilter().Clear();
    }
    void TearDown() override {
        std::lock_guard lock(EngineLock);
        GlobalIpFilter().Clear();
    }
    std::string Path() const { return dir / "ipfilter.dat"; }
    // Both the access and the modification time are set to exact seconds, so a test controls the
    // file time the reload check compares.
    void Write(const std::string& text, int64_t mtime_seconds) {
        ASSERT_TRUE(FileWriteAll(Path(), text));
        timespec times[2] = {{mtime_seconds, 0}, {mtime_seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Path().c_str(), times, 0), 0);
    }
    void Apply(bool use_filter = true) {
        std::lock_guard lock(EngineLock);
        IpFilterApply(use_filter, dir.path() + "/");
    }
    bool Blocked(const char* address) {
        std::lock_guard lock(EngineLock);
        return IpFilterIsBlocked(Ip(address));
    }
    // Counts the log lines for a load that reported this many entries.
    static int Loaded(int entries) {
        return LogLinesEndingWith("Loaded ipfilter.dat (" + std::to_string(entries) + " entries)");
    }

    test::TempDir dir;
};

TEST_F(IpFilterFileTest, ReloadsOnlyWhenTheFileTimeChanges) {
    Write("1.0.0.0 - 1.0.0.255\n2.0.0.0 - 2.0.0.255\n", 1'600'000'000);
    Apply();
    EXPECT_EQ(Loaded(2), 1);
    EXPECT_TRUE(Blocked("1.0.0.9"));

    // New contents with the same time: nothing happens, not even a log line.
    Write("3.0.0.0 - 3.0.0.255\n", 1'600'000'000);
    // The contents changed but the time did not, so nothing reloads and the log still holds only
    // the first line.
    Apply();
    EXPECT_EQ(GlobalLogStore().count(), 1);
    EXPECT_TRUE(Blocked("1.0.0.9"));
    EXPECT_FALSE(Blocked("3.0.0.9"));

    // Any other time counts as a change, an earlier one too.
    Write("3.0.0.0 - 3.0.0.255\n", 1'500'000'000);
    Apply();
    EXPECT_EQ(Loaded(1), 1);
    EXPECT_FALSE(Blocked("1.0.0.9"));
    EXPECT_TRUE(Blocked("3.0.0.9"));

    // Nanoseconds count as well.
    ASSERT_TRUE(FileWriteAll(Path(), std::string("4.0.0.0 - 4.0.0.255\n")));
    timespec times[2] = {{1'500'000'000, 1}, {1'500'000'000, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path().c_str(), times, 0), 0);
    Apply();
    EXPECT_TRUE(Blocked("4.0.0.9"));
}

TEST_F(IpFilterFileTest, AMissingFileEmptiesTheFilterAndTheSameFileLoadsAgainLater) {
    Write("1.0.0.0 - 1.0.0.255\n", 1'600'000'000);
    Apply();
    ASSERT_TRUE(Blocked("1.0.0.1"));

    std::filesystem::rename(Path(), dir / "saved");
    // A missing file clears the filter and logs "0 entries" once. The next apply finds it already
    // empty and logs nothing.
    Apply();
    EXPECT_EQ(Loaded(0), 1);
    EXPECT_FALSE(Blocked("1.0.0.1"));
    Apply();  // still missing, already empty: nothing to say
    EXPECT_EQ(Loaded(0), 1);

    // Put back unchanged, time and all.
    std::filesystem::rename(dir / "saved", Path());
    // The missing file made the stored time be forgotten, so the same file with its old time loads
    // again (the second "1 entries" line).
    Apply();
    EXPECT_EQ(Loaded(1), 2);
    EXPECT_TRUE(Blocked("1.0.0.1"));
}

TEST_F(IpFilterFileTest, SwitchingTheFilterOffEmptiesItAndOnLoadsTheFileAgain) {
    Write("1.0.0.0 - 1.0.0.255\n", 1'600'000'000);
    Apply();
    // Switching the filter off clears it. Switching it on reloads even the unchanged file.
    Apply(false);
    EXPECT_FALSE(Blocked("1.0.0.1"));
    Apply(true);
    EXPECT_EQ(Loaded(1), 2);
    EXPECT_TRUE(Blocked("1.0.0.1"));
}

TEST_F(IpFilterFileTest, AnUnreadableFileLeavesTheFilterEmptyAndIsTriedAgain) {
    // A directory cannot be read as the file. Each apply logs "0 entries" again, so a failed load
    // is retried every time and not treated as already loaded.
    ASSERT_EQ(CreateDirectories(Path()), kErrSuccess);  // a directory in the file's place
    Apply();
    Apply();
    EXPECT_EQ(Loaded(0), 2);
    EXPECT_FALSE(Blocked("0.0.0.0"));
}

TEST_F(IpFilterFileTest, NoFileAtAllIsSilent) {
    // When there never was a file, an apply neither logs nor blocks anything.
    Apply();
    EXPECT_EQ(GlobalLogStore().count(), 0);
    EXPECT_FALSE(Blocked("1.2.3.4"));
}

}  // namespace
}  // namespace kv
