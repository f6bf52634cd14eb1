// The Peers pane on real engines: two in-process engines connected over 127.0.0.1 give it a
// handshaken connection to show.
#include "ui/panes/peers_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QItemSelectionModel>
#include <memory>
#include <mutex>
#include <string>

#include "engine/torrent.h"
#include "os/engine_lock.h"
#include "settings/settings.h"
#include "tests/peer/peer_test_support.h"
#include "ui/panes/pane_list.h"
#include "ui/toolkit/input_box.h"
#include "util/log_store.h"

namespace kv {
namespace {

using test::PeerNode;
using test::TorrentFixture;

// Each case pins the exact text PeerFlagsText returns for one flag combination. A change to letter
// order, or to which state gives a letter or a blank, fails here. The zero case shows that
// clearing every flag still yields "?X" and not an empty string.
TEST(PeerFlagsText, LettersFromTheChokeAndInterestStates) {
    struct Case {
        uint8_t flags;
        const char* text;
    };
    for (const Case& c : {
             // Interested peer we do not choke, we are interested and it chokes us.
             Case{kPeerFlagPeerInterested | kPeerFlagAmInterested | kPeerFlagPeerChoking, "Ud"},
             Case{kPeerFlagAmChoking | kPeerFlagPeerChoking, ""},
             Case{kPeerFlagAmChoking | kPeerFlagPeerInterested | kPeerFlagAmInterested, "uD"},
             Case{0, "?X"},
             Case{kPeerFlagAmChoking | kPeerFlagPeerChoking | kPeerFlagOptimistic |
                      kPeerFlagSnubbed | kPeerFlagAccepted,
                  "OS I"},
         }) {
        // The flags byte is streamed as an int, so a failure prints the combination as a number
        // rather than as a raw character.
        EXPECT_EQ(PeerFlagsText(c.flags), c.text) << int{c.flags};
    }
}

class PeersPaneTest : public testing::Test {
  protected:
    // g_settings is global and outlives each test, so the saved peer-list layout and the
    // name-resolution switch are reset here; the first pane test relies on resolve_peerips
    // starting at 0.
    void SetUp() override {
        g_settings.lv_peers.clear();
        g_settings.resolve_peerips = 0;
        fixture.name = "peers";
        fixture.files = {{"a.bin", 200000}};
    }
    // Dropping the canned answer keeps a lambda that captures a loop variable from reaching later
    // tests.
    void TearDown() override { SetInputBoxAnswer(nullptr); }

    // Reads the display text through the model, which is the same data the list view shows.
    std::string Cell(PeersPane& pane, int position, int column) const {
        return pane.list().model()->index(position, column).data().toString().toStdString();
    }

    TorrentFixture fixture;
};

TEST_F(PeersPaneTest, ShowsTheHandshakenConnectionAndCopiesEveryKnownPeer) {
    PeerNode one('A');
    PeerNode two('B');
    one.AddEmpty(fixture);
    Torrent& t = two.AddEmpty(fixture);
    ASSERT_TRUE(one.Start());
    ASSERT_TRUE(two.Start());
    {
        // The engines run on their own threads, so peers are added under EngineLock. The second
        // address is never dialed: it must show up in the copied list but not as a row.
        std::lock_guard lock(EngineLock);
        ASSERT_TRUE(TorrentAddPeer(t, test::kLoopback, one.port()));
        ASSERT_TRUE(TorrentAddPeer(t, 0x0A000005, 6881));  // known, never connected
    }
    // Waits for the engine thread to finish the handshake. Only that connection becomes a row, so
    // the row count below is one even though two peers were added.
    ASSERT_TRUE(
        two.h.WaitFor([&] { return !t.peers.empty() && t.peers.front()->handshake_completed; }));

    PeersPane pane(*two.h.engine);
    pane.Show(t.serial);
    ASSERT_EQ(pane.list().model()->rowCount(), 1);
    EXPECT_EQ(Cell(pane, 0, kPeersIp), "127.0.0.1");
    EXPECT_EQ(Cell(pane, 0, kPeersClient), "Kavolin/1171");
    EXPECT_EQ(Cell(pane, 0, kPeersPercent), "0.0");
    EXPECT_EQ(Cell(pane, 0, kPeersDownSpeed), "");
    EXPECT_EQ(Cell(pane, 0, kPeersSource), "Manual");  // added by hand

    // A known name is shown only while names are resolved, with its country's flag.
    {
        // The record is changed under the lock because the engine thread shares it.
        std::lock_guard lock(EngineLock);
        PeerRecord& record = *t.peers.front()->record;
        record.host_name = "box.example.de";
        record.host_lookup = HostLookup::kKnown;
    }
    // With resolve_peerips still 0, the numeric address stays even though a name is known.
    pane.Show(t.serial);
    EXPECT_EQ(Cell(pane, 0, kPeersIp), "127.0.0.1");
    g_settings.resolve_peerips = 1;
    pane.Show(t.serial);
    EXPECT_EQ(Cell(pane, 0, kPeersIp), "box.example.de");
    const QVariant flag = pane.list().model()->index(0, kPeersIp).data(Qt::DecorationRole);
    EXPECT_FALSE(flag.value<QIcon>().isNull());

    // The copy command writes every known peer record as ip:port lines ending in CRLF, including
    // the peer that never connected.
    pane.RunCommand(kPeersCopyList);
    const std::string copied = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, "127.0.0.1:" + std::to_string(one.port()) + "\r\n10.0.0.5:6881\r\n");

    // Logging one peer's traffic: the selected row's address and every category.
    pane.list().selectionModel()->select(
        pane.list().model()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The mask starts at zero, so the all-ones value below can only come from the command. The
    // peer filter is stored back to zero by hand so it does not leak into later tests.
    test::ScopedLoggerMask mask(0);
    pane.RunCommand(kPeersLogTraffic);
    EXPECT_EQ(LoggerPeerFilter.load(), test::kLoopback);
    EXPECT_EQ(LoggerMask.load(), 0xFFFFFFFFu);
    LoggerPeerFilter.store(0);

    // Showing serial 0 leaves the list empty.
    pane.Show(0);
    EXPECT_EQ(pane.list().model()->rowCount(), 0);
}

TEST_F(PeersPaneTest, AddPeerRefusesAddressesAndPortsNobodyIsReachedAt) {
    test::EngineHarness h;
    Torrent& t = h.Add(fixture);
    PeersPane pane(*h.engine);
    pane.Show(t.serial);
    struct Case {
        const char* text;
        bool added;
    };
    for (const Case& c :
         {Case{"0.0.0.0:6881", false}, Case{"255.255.255.255:6881", false}, Case{"10.0.0.5", false},
          Case{"10.0.0.5:0", false}, Case{"10.0.0.5:65536", false}, Case{"10.0.0.5:-1", false},
          Case{"peer.example.org:6881", false}, Case{"10.0.0.5:65535", true},
          Case{"10.0.0.6:6881", true}}) {
        // The count is read again for every case, so a wrong add in one case fails only that case.
        size_t before = 0;
        {
            std::lock_guard lock(EngineLock);
            before = t.peer_records.size();
        }
        SetInputBoxAnswer([&](const std::string&) { return std::optional<std::string>(c.text); });
        pane.RunCommand(kPeersAddPeer);
        std::lock_guard lock(EngineLock);
        EXPECT_EQ(t.peer_records.size(), before + (c.added ? 1 : 0)) << c.text;
    }
    // Cancel adds nothing.
    SetInputBoxAnswer([](const std::string&) { return std::optional<std::string>(); });
    pane.RunCommand(kPeersAddPeer);
    std::lock_guard lock(EngineLock);
    // Two cases add a peer, so the total is 2 after a cancel only if the fresh torrent started
    // with no records and cancelling added none.
    EXPECT_EQ(t.peer_records.size(), 2u);
}

}  // namespace
}  // namespace kv
