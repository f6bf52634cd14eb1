/*
 * Checks the command-line front end: ParseCliOptions on the spaced and equals forms of each option
 * and on malformed values, the one-line texts for torrent and tracker state, the RunShutdownSteps
 * loop driven by injected step, save and sleep callbacks, and the naming of copies of added
 * torrent files. Each test feeds fixed input and compares the exact result, so any change to a
 * message or format string must be matched here. The copy-name tests pass an existence predicate,
 * either a set of names or TorrentCopyNameTaken applied to real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_status.h"
#include "engine/torrent.h"
#include "engine/torrent_copy_name.h"
#include "frontend/add_torrent.h"
#include "frontend/engine_runtime.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace kv {
namespace {

// Puts a program name in front so the arguments look like argv, whose first entry is never read as
// an option; args is a by-value parameter, so the insert changes only this function's vector.
CliParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kavolin-cli");
    return ParseCliOptions(static_cast<int>(args.size()), args.data());
}

TEST(CliOptionsTest, ReadsEveryOptionInBothForms) {
    // Uses the separate-value form (--config-dir /c) and the equals form (--download-dir=/d) side
    // by side, gives --set and --peer once in each form, and ends with two positional torrent
    // paths after all options.
    const CliParseResult r =
        Parse({"--config-dir", "/c", "--download-dir=/d", "--port", "6881", "--set", "upnp=0",
               "--set=bind_ip=127.0.0.1", "--peer", "127.0.0.1:7000", "--peer=localhost:7001",
               "--exit-when-done", "--quiet", "--log", "--upnp-root-url=http://127.0.0.1:1/d.xml",
               "a.torrent", "b.torrent"});
    // The error text is streamed on failure so that a broken parse shows its reason.
    ASSERT_TRUE(r.options) << r.error;
    const CliOptions& o = *r.options;
    EXPECT_EQ(o.config_dir, "/c");
    EXPECT_EQ(o.download_dir, "/d");
    EXPECT_EQ(o.port, 6881);
    // Settings keep command-line order; index 1 is the one given as --set=bind_ip=127.0.0.1.
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[1].first, "bind_ip");
    EXPECT_EQ(o.settings[1].second, "127.0.0.1");
    // peers[1] came from --peer=localhost:7001, so the host may be a name, and the port is stored
    // as a number.
    ASSERT_EQ(o.peers.size(), 2u);
    EXPECT_EQ(o.peers[1].host, "localhost");
    EXPECT_EQ(o.peers[1].port, 7001);
    EXPECT_TRUE(o.exit_when_done);
    EXPECT_TRUE(o.quiet);
    // A bare --log with no value selects the user-level log.
    EXPECT_EQ(o.log, CliLog::kUser);
    EXPECT_EQ(o.upnp_root_url, "http://127.0.0.1:1/d.xml");
    EXPECT_EQ(o.torrents, (std::vector<std::string>{"a.torrent", "b.torrent"}));
}

TEST(CliOptionsTest, BadInputGivesOneLineReasons) {
    // Covers ports outside 1..65535 or with trailing characters, an unknown setting key, a --set
    // without '=', a --peer without a port or with an empty host, an unknown option, and a
    // value-taking option left last with nothing after it, which also shows that options may
    // follow a torrent path.
    const struct {
        std::vector<const char*> args;
        const char* reason;
    } cases[] = {
        {{"--port", "0", "a.torrent"}, "--port: not a port number: 0"},
        {{"--port", "65536", "a.torrent"}, "--port: not a port number: 65536"},
        {{"--port", "12x", "a.torrent"}, "--port: not a port number: 12x"},
        {{"--set", "no_such_key=1", "a.torrent"}, "--set: unknown setting no_such_key"},
        {{"--set", "upnp", "a.torrent"}, "--set: expected KEY=VALUE, got upnp"},
        {{"--peer", "127.0.0.1", "a.torrent"}, "--peer: expected HOST:PORT, got 127.0.0.1"},
        {{"--peer", ":80", "a.torrent"}, "--peer: expected HOST:PORT, got :80"},
        {{"--bogus", "a.torrent"}, "unknown option --bogus"},
        {{"a.torrent", "--config-dir"}, "--config-dir needs a value"},
    };
    for (const auto& c : cases) {
        const CliParseResult r = Parse(c.args);
        // A failed parse returns no options at all, not a partly filled set.
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.error, c.reason);
    }
}

// The torrents of earlier runs come from resume.dat, so a run needs no TORRENT.
TEST(CliOptionsTest, NoTorrentResumesTheKeptOnes) {
    const CliParseResult r = Parse({"--config-dir", "/c", "--peer", "127.0.0.1:7000"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_TRUE(r.options->torrents.empty());
    EXPECT_EQ(r.options->peers.size(), 1u);
}

TEST(CliStatusTest, StateTextsFollowTheFlags) {
    // A default status has no state bits and reads as stopped.
    TorrentStatus s;
    EXPECT_EQ(TorrentStateText(s), "Stopped");
    s.finished = true;
    EXPECT_EQ(TorrentStateText(s), "Finished");
    s.state = kStateQueued;
    EXPECT_EQ(TorrentStateText(s), "Queued");
    // Once the running bit is set, the queued bit no longer decides the text, and a finished
    // torrent reads as seeding.
    s.state = kStateRunning | kStateQueued;
    EXPECT_EQ(TorrentStateText(s), "Seeding");
    s.finished = false;
    EXPECT_EQ(TorrentStateText(s), "Downloading");
    s.fetching_metadata = true;
    EXPECT_EQ(TorrentStateText(s), "Fetching metadata");
    // The paused bit wins over fetching metadata, which in turn wins over downloading.
    s.state |= kStatePaused;
    EXPECT_EQ(TorrentStateText(s), "Paused");
    s.fetching_metadata = false;
    s.state = kStateChecking;
    // check_progress is in tenths of a percent: 125 reads as 12.5%.
    s.check_progress = 125;
    EXPECT_EQ(TorrentStateText(s), "Checking 12.5% checked");
    // The error state prints the stored error_text after an "Error: " prefix.
    s.state = kStateError;
    s.error_text = "Files missing from job. Please recheck.";
    EXPECT_EQ(TorrentStateText(s), "Error: Files missing from job. Please recheck.");
}

TEST(CliStatusTest, LineShowsNameProgressRatesAndPeers) {
    CliStatusRow s;
    s.name = "ubuntu.iso";
    s.state = kStateRunning;
    s.progress = 625;
    s.down_rate = 1536;
    s.up_rate = 0;
    s.connected_peers = 2;
    s.connected_seeds = 1;
    s.size = 1000000;
    s.wanted = 1000000;
    s.completed = 625000;
    s.downloaded = 625000;
    s.uploaded = 62500;
    // The 375000 bytes still wanted, taken at 1536 B/s, give 244.1 s, which the line shows as 4m
    // 4s.
    s.eta = TorrentEta(s.progress, s.wanted, s.completed, s.down_rate);  // 244.1 s
    s.ratio = 100;
    // Progress and ratio are in thousandths (625 gives 62.5%, 100 gives 0.100), 1536 B/s shows as
    // 1.5 kB/s, and the peer count adds connected seeds to connected peers (2 + 1 = 3). With no
    // tracker status set, the line ends in "no tracker".
    EXPECT_EQ(FormatStatusLine(s),
              "ubuntu.iso  Downloading  have 62.5%  down 1.5 kB/s  up 0.0 kB/s  ETA 4m 4s  "
              "ratio 0.100  peers 3 (1 seed)  no tracker");
}

TEST(CliStatusTest, TrackerStateShowsWorkingErrorsAndTheNextAnnounce) {
    // Seconds until the next announce print as minutes and seconds (1790 gives 29m 50s) and are
    // left out when unset. The ESC byte in the tracker text prints as '?', so the raw control
    // sequence never reaches the terminal. An empty text reads as announcing in the first case and
    // as waiting in the last; the two differ only in the second flag.
    struct Case {
        TrackerStatus tracker;
        const char* text;
    } cases[] = {
        {{true, true, true, "", std::nullopt}, "tracker announcing"},
        {{true, false, false, "working", 1790}, "tracker working, next announce in 29m 50s"},
        {{true, false, true, "offline (timed out)", 8},
         "tracker offline (timed out), next announce in 8s"},
        {{true, false, true, "Failure: \x1b[2Jgone", std::nullopt}, "tracker Failure: ?[2Jgone"},
        {{true, false, true, "", 0}, "tracker waiting, next announce in 0s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrackerStateText(c.tracker), c.text);
}

TEST(ShutdownTest, StepsUntilDoneAndSavesOnceWhenTheDiskIsIdle) {
    // Each value is the result of one step: bit 2 marks the disk as busy and bit 1 marks other
    // work still pending. The loop ends at the first zero, here the fifth step.
    std::vector<uint32_t> results = {1 | 2, 1 | 2, 1, 1, 0};
    size_t calls = 0;
    int saves = 0;
    int saved_at = 0;
    int sleeps = 0;
    const int steps = RunShutdownSteps([&] { return results[calls++]; },
                                       [&] {
                                           ++saves;
                                           saved_at = static_cast<int>(calls);
                                       },
                                       [&](uint32_t ms) {
                                           EXPECT_EQ(ms, kShutdownStepMs);
                                           ++sleeps;
                                       });
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(saved_at, 3);  // the first result with the disk bit clear
    // Sleeps fall only between steps: five steps give four sleeps, each of kShutdownStepMs.
    EXPECT_EQ(sleeps, 4);
}

TEST(ShutdownTest, ATrackerThatNeverAnswersEndsAfterExactly201Calls) {
    int calls = 0;
    int saves = 0;
    // The comma expression counts the call and returns 1, so only the pending-work bit is ever
    // set. The step count stops at kShutdownMaxSteps after 201 calls, and the save still runs
    // exactly once.
    const int steps =
        RunShutdownSteps([&] { return ++calls, 1u; }, [&] { ++saves; }, [](uint32_t) {});
    EXPECT_EQ(steps, kShutdownMaxSteps);
    EXPECT_EQ(calls, 201);
    EXPECT_EQ(saves, 1);
}

TEST(TorrentCopyNameTest, CountsUpPastNamesInUse) {
    // Declared static so the capture-less lambda below can read it; it is reassigned before use.
    static std::set<std::string> taken;
    taken = {"/t/a.torrent", "/t/a.1.torrent", "/t/x.dat"};
    auto exists = [](const std::string& p) { return taken.count(p) > 0; };
    // a.torrent and a.1.torrent are taken, so the counter moves on to 2. The set lookup is
    // case-sensitive, so A.TORRENT is free and keeps its name without a number.
    EXPECT_EQ(TorrentCopyName("/t", "/src/a.torrent", exists), "/t/a.2.torrent");
    EXPECT_EQ(TorrentCopyName("/t", "/src/A.TORRENT", exists), "/t/A.TORRENT");
    // A name not ending in .torrent keeps its whole name and gains ".1.torrent" after it.
    EXPECT_EQ(TorrentCopyName("/t", "/src/x.dat", exists), "/t/x.dat.1.torrent");
    EXPECT_EQ(TorrentCopyName("/t", "/src/b.torrent", exists), "/t/b.torrent");
}

// A torrent removed and added again finds its old copy and writes it again: one copy per
// torrent. Another torrent's copy, and the source itself, are never written over.
TEST(TorrentCopyNameTest, AnEarlierCopyOfTheSameTorrentIsReusedAndNothingElse) {
    test::TempDir dir;
    const std::string bytes = "d4:infod6:lengthi1eee";
    ASSERT_TRUE(FileWriteAll(dir / "same.torrent", bytes));
    ASSERT_TRUE(FileWriteAll(dir / "other.torrent", "d4:infod6:lengthi2eee"));
    ASSERT_TRUE(FileWriteAll(dir / "source.torrent", bytes));
    const std::string source = dir / "source.torrent";
    // A path counts as taken when it holds different bytes, is the source itself, or is a folder.
    // A file holding exactly the same bytes counts as free, so it is reused.
    const struct {
        std::string candidate;
        bool taken;
    } cases[] = {
        {dir / "missing.torrent", false},
        {dir / "same.torrent", false},
        {dir / "other.torrent", true},
        {source, true},
        {dir.path(), true},  // a folder in the way
    };
    for (const auto& c : cases)
        EXPECT_EQ(TorrentCopyNameTaken(c.candidate, source, bytes), c.taken) << c.candidate;
    // With the source elsewhere, same.torrent matches the bytes and is reused without a number,
    // while other.torrent differs and pushes the name on to other.1.torrent.
    const auto taken = [&](const std::string& p) {
        return TorrentCopyNameTaken(p, dir / "elsewhere/same.torrent", bytes);
    };
    EXPECT_EQ(TorrentCopyName(dir.path(), "/src/same.torrent", taken), dir / "same.torrent");
    EXPECT_EQ(TorrentCopyName(dir.path(), "/src/other.torrent", taken), dir / "other.1.torrent");
}

}  // namespace
}  // namespace kv
