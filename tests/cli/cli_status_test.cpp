/*
 * Tests how the command-line client shows torrents and peers. This covers one-line torrent status,
 * hash tags for twin names, fitting a line to a terminal width and the UTF-8 column helpers
 * beneath that. It also covers pipe timestamps, per-run byte totals, the closing summary and peer
 * lines. Rows start from Downloading() and go through Derived, so their time left and ratio come
 * from the same functions the engine uses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli/cli_peer_view.h"
#include "cli/cli_status.h"
#include "cli/cli_text_width.h"
#include "engine/queue_policy.h"
#include "engine/torrent.h"
#include "engine/torrent_status.h"

namespace kv {
namespace {

// The time left and the ratio as the engine's status derives them from the other fields.
CliStatusRow Derived(CliStatusRow s) {
    // Derived must run again after any field changes; the line test calls it on every case, after
    // the case has edited its row.
    s.eta = TorrentEta(s.progress, s.wanted, s.completed, s.down_rate);
    s.ratio = Ratio(s.uploaded, s.downloaded, s.size);
    return s;
}

CliStatusRow Downloading() {
    CliStatusRow s;
    s.serial = 1;
    s.name = "ubuntu.iso";
    s.hash_prefix = "1a2b3c4d";
    s.state = kStateRunning;
    // progress is in permille, so 500 shows as "have 50.0%". Half of 2,000,000 bytes remains at
    // 102,400 B/s, which is about 9.77 s, shown as "ETA 9s"; 102,400 / 1024 gives "100.0 kB/s".
    s.progress = 500;
    s.size = 2000000;
    s.wanted = 2000000;
    s.completed = 1000000;
    s.downloaded = 1000000;
    s.down_rate = 102400;
    s.connected_peers = 2;
    return Derived(s);
}

// Every number on the line says what it is.
TEST(CliStatusLineTest, EveryFieldIsLabelled) {
    struct Case {
        const char* what;
        CliStatusRow status;
        const char* line;
    };
    std::vector<Case> cases;
    cases.push_back({"downloading", Downloading(),
                     "ubuntu.iso  Downloading  have 50.0%  down 100.0 kB/s  up 0.0 kB/s  ETA 9s"
                     "  ratio 0.000  peers 2 (0 seeds)  no tracker"});
    CliStatusRow stalled = Downloading();
    stalled.down_rate = 0;
    cases.push_back({"stalled", stalled,
                     "ubuntu.iso  Downloading  have 50.0%  down 0.0 kB/s  up 0.0 kB/s  ETA -"
                     "  ratio 0.000  peers 2 (0 seeds)  no tracker"});
    CliStatusRow checking = Downloading();
    checking.state = kStateChecking;
    // check_progress is permille as well: 261 prints "26.1% checked". The checking, seeding and
    // error lines carry no ETA field.
    checking.check_progress = 261;
    checking.progress = 262;
    checking.downloaded = 0;
    checking.down_rate = 0;
    checking.connected_peers = 0;
    cases.push_back({"checking", checking,
                     "ubuntu.iso  Checking 26.1% checked  have 26.2%  down 0.0 kB/s  up 0.0 kB/s"
                     "  ratio -  peers 0 (0 seeds)  no tracker"});
    CliStatusRow seeding = Downloading();
    seeding.finished = true;
    seeding.progress = 1000;
    seeding.downloaded = 0;
    // Nothing was downloaded, yet the ratio is 1.500: 3,000,000 uploaded over the 2,000,000-byte
    // size.
    seeding.uploaded = 3000000;
    seeding.down_rate = 0;
    seeding.connected_peers = 0;
    seeding.connected_seeds = 1;
    cases.push_back({"seeding from the start", seeding,
                     "ubuntu.iso  Seeding  have 100.0%  down 0.0 kB/s  up 0.0 kB/s  ratio 1.500"
                     "  peers 1 (1 seed)  no tracker"});
    CliStatusRow waiting = Downloading();
    waiting.down_rate = 0;
    waiting.connected_peers = 0;
    // The wait names the peer, its last error, seconds to the next retry and how many other peers
    // are waiting ("+1 more").
    waiting.waiting = HandPeerWait{"127.0.0.1:6881", "Connection refused", 3, 1};
    cases.push_back({"waiting for a peer given by hand", waiting,
                     "ubuntu.iso  Downloading  have 50.0%  down 0.0 kB/s  up 0.0 kB/s  ETA -"
                     "  ratio 0.000  peers 0 (0 seeds)  no tracker  waiting for peer "
                     "127.0.0.1:6881 (Connection refused), retry in 3s (+1 more)"});
    CliStatusRow hostile = Downloading();
    // The escape byte, the stray 0xff and the carriage return each come out as one '?', so text
    // from outside cannot move the cursor or clear the terminal.
    hostile.name = "evil\x1b[2J\xff name";
    hostile.state = kStateError;
    hostile.error_text = "gone\r";
    cases.push_back({"names and errors from outside", hostile,
                     "evil?[2J? name  Error: gone?  have 50.0%  down 100.0 kB/s  up 0.0 kB/s"
                     "  ratio 0.000  peers 2 (0 seeds)  no tracker"});
    for (const Case& c : cases)
        EXPECT_EQ(FormatStatusLine(Derived(c.status)), c.line) << c.what;
}

TEST(CliStatusLineTest, TwinNamesShowTheirHashes) {
    std::vector<CliStatusRow> rows = {Downloading(), Downloading(), Downloading()};
    rows[1].serial = 2;
    rows[1].hash_prefix = "99887766";
    rows[2].serial = 3;
    rows[2].name = "other";
    // Rows 0 and 1 share a name, so each gets "#" and its hash prefix after the name; row 2's name
    // is unique and stays bare.
    MarkSharedNames(rows);
    EXPECT_EQ(FormatStatusLine(rows[0]).substr(0, 22), "ubuntu.iso #1a2b3c4d  ");
    EXPECT_EQ(FormatStatusLine(rows[1]).substr(0, 22), "ubuntu.iso #99887766  ");
    EXPECT_EQ(FormatStatusLine(rows[2]).substr(0, 7), "other  ");
}

// A terminal line never runs past the width: the name gives way first, keeping the state.
TEST(CliStatusLineTest, TerminalLinesFitTheWidth) {
    CliStatusRow s = Downloading();
    s.name = std::string(100, 'n');
    for (const size_t width : {20u, 40u, 79u, 120u, 200u, 400u}) {
        const std::string line = FormatStatusLineFit(s, width);
        EXPECT_LE(TextColumns(line), width) << width;
    }
    const std::string wide = FormatStatusLineFit(s, 120);
    // At 120 columns the 100-character name is cut and ends in "...", while the state and the
    // fields after it stay whole and the line fills the width exactly.
    EXPECT_NE(wide.find("nnn...  Downloading  have 50.0%  down 100.0 kB/s"), std::string::npos)
        << wide;
    EXPECT_EQ(TextColumns(wide), 120u);
    const std::string whole = FormatStatusLineFit(s, 400);
    EXPECT_EQ(whole, FormatStatusLine(s));

    // A twin's hash stays when its name is shortened.
    s.name_shared = true;
    EXPECT_NE(FormatStatusLineFit(s, 120).find("n... #1a2b3c4d  Downloading"), std::string::npos);

    // Wide characters take two columns and are never split.
    s.name_shared = false;
    s.name = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three CJK characters, six columns
    // Five columns hold only two two-column characters; the third is dropped whole, not split.
    const std::string cut = FormatStatusLineFit(s, 5);
    EXPECT_EQ(cut, "\xe6\x97\xa5\xe6\x9c\xac");
}

TEST(CliTextWidthTest, CutsBetweenCharactersAndCountsColumns) {
    EXPECT_EQ(TextColumns("abc"), 3u);
    EXPECT_EQ(TextColumns("e\xcc\x81"), 1u);     // e + combining acute
    EXPECT_EQ(TextColumns("\xe6\x97\xa5"), 2u);  // a CJK character
    EXPECT_EQ(CutToColumns("abcdef", 4), "abcd");
    EXPECT_EQ(CutToColumns("abcdef", 5, true), "ab...");
    EXPECT_EQ(CutToColumns("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(TerminalSafe("a\x1b"
                           "b\x7f\xc2\x9b"
                           "c\xe6\x97"),
              "a?b??c??");
}

// To a pipe each line carries the time; the summary counts what moved since the start.
TEST(CliStatusLineTest, PipeLinesAndRunTotals) {
    std::tm t{};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(TimeStampPrefix(t), "[09:05:07] ");

    StatusTracker tracker;
    std::vector<CliStatusRow> rows = {Downloading()};
    // The first update takes each torrent's counters as the baseline, so run totals start at 0.
    // After it, 5,000,000 − 1,000,000 = 4,000,000 downloaded.
    tracker.UpdateRunTotals(rows);
    EXPECT_EQ(rows[0].run_downloaded, 0u);
    rows[0].downloaded = 5000000;
    rows[0].uploaded = 500000;
    tracker.UpdateRunTotals(rows);
    EXPECT_EQ(rows[0].run_downloaded, 4000000u);
    EXPECT_EQ(rows[0].run_uploaded, 500000u);
    // A torrent seen later counts from then.
    rows.push_back(Downloading());
    rows[1].serial = 2;
    tracker.UpdateRunTotals(rows);
    EXPECT_EQ(rows[1].run_downloaded, 0u);
}

TEST(CliStatusLineTest, SummaryCountsWhatThisRunMoved) {
    std::vector<CliStatusRow> rows = {Downloading(), Downloading(), Downloading()};
    rows[0].finished = true;
    rows[0].run_downloaded = 64 << 20;
    rows[1].state = kStateError;
    rows[2].run_uploaded = 5000;
    // 64 << 20 bytes shows as "64.0 MB", so MB here is 2^20; 5000 bytes stays in bytes, and 65
    // seconds becomes "1m 5s".
    EXPECT_EQ(FormatSummary(rows, 65),
              "3 torrents: 1 complete, 1 failed, 1 incomplete; 64.0 MB down, 5000 bytes up in "
              "1m 5s");
}

// A peer line names where the address came from; the client name is outside input and an
// incoming peer's port is unknown.
TEST(CliPeerViewTest, PeerLinesShowTheSourceAndAreTerminalSafe) {
    PeerRow row;
    // 0x7F000001 is 127.0.0.1. permille 375 shows "has 37.5%", 1536 / 1024 gives "1.5 kB/s", and
    // the "-KV1171-" peer-id prefix shows as "Kavolin/1171".
    row.address = 0x7F000001;
    row.port = 6881;
    std::memcpy(row.peer_id.data(), "-KV1171-xxxxxxxxxxxx", 20);
    row.source = PeerSource::kPex;
    row.permille = 375;
    row.down_rate = 1536;
    EXPECT_EQ(FormatPeerLine(row),
              "    peer 127.0.0.1:6881  Kavolin/1171  PEX  has 37.5%  down 1.5 kB/s  up 0.0 kB/s");

    // With the port unknown the address is shown without ":port". The peer id is filled with
    // escape and bell sequences, which must not reach the line.
    row.port = kPortUnknown;
    row.source = PeerSource::kIncoming;
    std::memcpy(row.peer_id.data(),
                "\x1b[2J\x1b]0;x\x07"
                "aaaaaaaaaaa",
                20);
    const std::string line = FormatPeerLine(row);
    EXPECT_TRUE(line.starts_with("    peer 127.0.0.1  ")) << line;
    EXPECT_NE(line.find("  Incoming  "), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
}

}  // namespace
}  // namespace kv
