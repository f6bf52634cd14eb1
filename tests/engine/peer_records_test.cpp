/*
 * Tests the per-torrent table of peer records and the connect logic that dials from it. The
 * fixture adds one multi-file torrent to an engine harness and holds EngineLock for the whole
 * test. AttachNetwork hooks in a network thread that never runs, so dialling creates connection
 * objects but sends nothing. Tests that attach must be detached in TearDown before the lock is
 * released. The cases cover merging repeated reports, which source a record keeps, refused
 * addresses, eviction and expiry, and how ConnectPeers and ConnectStep choose and budget
 * candidates.
 */
#include "engine/peer_record.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/own_address.h"
#include "engine/peer_connect.h"
#include "engine/torrent_state.h"
#include "net/ip_filter.h"
#include "net/network_thread.h"
#include "peer/peer_connection.h"
#include "peer/peer_wire.h"
#include "tests/support/engine_harness.h"

namespace kv {
namespace {

constexpr uint32_t kAddress = 0x0A000001;  // 10.0.0.1: never dialled, the loop never runs

class PeerRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t = &h.Add(test::SmallMultiFile());
        // Holding EngineLock from setup to teardown puts every direct read or write of torrent and
        // record fields in the tests under it.
        lock = std::unique_lock(EngineLock);
        // Captured once: expectations on last_seen and last_attempt are written relative to this
        // value, and tests move the clock forward from EngineTimeNow().
        now = EngineNow32();
    }
    void TearDown() override {
        // Detaching only happens if AttachNetwork ran, and it happens before the lock is released.
        if (attached) PeerWireDetach(*h.engine);
        lock.unlock();
    }

    // Connections can be made: a network thread that never runs, so nothing is dialled.
    void AttachNetwork() {
        ASSERT_EQ(net.Init(), kErrSuccess);
        // Pins the clock back to now, so back-off arithmetic against now stays exact.
        SetEngineTime(now);  // start-up read the clock
        PeerWireAttach(*h.engine, net);
        attached = true;
    }

    // Adds a tracker-sourced record with no peer id and no host name. A port of -1 is passed
    // through as is: it keeps a known port, or leaves a new record's port unknown.
    PeerRecord& Add(uint32_t address, int64_t port = 6881) {
        PeerRecord* record =
            PeerRecordAdd(*t, nullptr, std::nullopt, address, port, PeerSource::kTracker);
        EXPECT_NE(record, nullptr);
        return *record;
    }

    test::EngineHarness h;
    NetworkThread net;  // after h: its sockets go first
    Torrent* t = nullptr;
    std::unique_lock<std::recursive_mutex> lock;
    uint32_t now = 0;
    bool attached = false;
};

TEST_F(PeerRecordsTest, AddingAgainRefreshesTheRecordAndGivesThreeMoreTries) {
    PeerRecord& r = Add(kAddress, 6881);
    EXPECT_EQ(r.port, 6881);
    EXPECT_EQ(r.last_seen, now);
    EXPECT_EQ(r.has_peer_id, 0);
    // On this re-add the attempt count drops from 4 to 1. The later re-add, made with a count of
    // 2, leaves it at 2.
    r.attempts = 4;
    // Moves the clock 50 s so the refreshed last_seen, now + 50, can be told apart from the
    // original.
    SetEngineTime(EngineTimeNow() + 50);
    PeerId id{};
    id.fill('A');
    PeerRecord* again = PeerRecordAdd(*t, &id, std::nullopt, kAddress, -1, PeerSource::kTracker);
    ASSERT_EQ(again, &r);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(r.port, 6881);  // -1 keeps the port
    EXPECT_EQ(r.has_peer_id, 1);
    EXPECT_EQ(r.peer_id, id);
    EXPECT_EQ(r.last_seen, now + 50);
    r.attempts = 2;
    (void)PeerRecordAdd(*t, nullptr, std::nullopt, kAddress, 7000, PeerSource::kTracker);
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(r.port, 7000);
    // A new port updates the existing record in place rather than adding a second one.
    EXPECT_EQ(t->peer_records.size(), 1u);

    // Host names match without regard to case; an incoming peer's port stays unknown.
    PeerRecord* named = PeerRecordAdd(*t, nullptr, "Peer.Example", 0, 6881, PeerSource::kTracker);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(PeerRecordAdd(*t, nullptr, "peer.EXAMPLE", 0, 6882, PeerSource::kTracker), named);
    EXPECT_EQ(named->port, 6882);
    PeerRecord* incoming =
        PeerRecordAdd(*t, nullptr, std::nullopt, kAddress + 1, -1, PeerSource::kIncoming);
    ASSERT_NE(incoming, nullptr);
    // Incoming peers with port -1 get kPortUnknown, and records with that port are not dialled.
    EXPECT_EQ(incoming->port, kPortUnknown);
    // Three records: kAddress, the named peer and the incoming peer.
    EXPECT_EQ(t->peer_records.size(), 3u);
}

// A record keeps the source that first named it; one restored from the resume file, whose
// origin is unknown, takes the next one; a peer added by hand is the user's from then on.
TEST_F(PeerRecordsTest, ARecordRemembersWhereItsAddressCameFrom) {
    struct Case {
        PeerSource first;
        PeerSource again;
        PeerSource shown;
    };
    // The first source is kept unless it is kResume, which gives way to the next source reported.
    // A resume record re-reported as resume stays resume.
    const Case cases[] = {
        {PeerSource::kTracker, PeerSource::kIncoming, PeerSource::kTracker},
        {PeerSource::kPex, PeerSource::kTracker, PeerSource::kPex},
        {PeerSource::kIncoming, PeerSource::kPex, PeerSource::kIncoming},
        {PeerSource::kResume, PeerSource::kPex, PeerSource::kPex},
        {PeerSource::kResume, PeerSource::kResume, PeerSource::kResume},
    };
    uint32_t address = kAddress;
    for (const Case& c : cases) {
        // Incrementing before use leaves kAddress itself free for the manual-source check below.
        ++address;
        PeerRecord* r = PeerRecordAdd(*t, nullptr, std::nullopt, address, 6881, c.first);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(PeerRecordAdd(*t, nullptr, std::nullopt, address, 6881, c.again), r);
        EXPECT_EQ(r->source, c.shown)
            << PeerSourceName(c.first) << " then " << PeerSourceName(c.again);
    }
    PeerRecord& tracked = Add(kAddress);
    // Adding by hand an address that already has a record turns that record manual, and a later
    // tracker report does not change it back.
    ASSERT_TRUE(TorrentAddPeer(*t, kAddress, 6881));
    EXPECT_EQ(tracked.source, PeerSource::kManual);
    (void)PeerRecordAdd(*t, nullptr, std::nullopt, kAddress, 6881, PeerSource::kTracker);
    EXPECT_EQ(tracked.source, PeerSource::kManual);

    EXPECT_EQ(PeerSourceName(PeerSource::kTracker), "Tracker");
    EXPECT_EQ(PeerSourceName(PeerSource::kPex), "PEX");
    EXPECT_EQ(PeerSourceName(PeerSource::kIncoming), "Incoming");
    EXPECT_EQ(PeerSourceName(PeerSource::kManual), "Manual");
    EXPECT_EQ(PeerSourceName(PeerSource::kMagnet), "Magnet");
    EXPECT_EQ(PeerSourceName(PeerSource::kResume), "Resume");
}

TEST_F(PeerRecordsTest, AddressesNobodyListensAtAreRefused) {
    // Valid ports run from 1 to 65535. Both 0 and 65536 are refused, while 65535 is accepted at
    // the end.
    EXPECT_EQ(PeerRecordAdd(*t, nullptr, std::nullopt, 0xFFFFFFFF, 6881, PeerSource::kTracker),
              nullptr);
    EXPECT_EQ(PeerRecordAdd(*t, nullptr, std::nullopt, kAddress, 0, PeerSource::kTracker), nullptr);
    EXPECT_EQ(PeerRecordAdd(*t, nullptr, std::nullopt, kAddress, 65536, PeerSource::kTracker),
              nullptr);
    EXPECT_EQ(PeerRecordAdd(*t, nullptr, std::nullopt, 0, 6881, PeerSource::kTracker),
              nullptr);  // no name either
    EXPECT_FALSE(TorrentAddPeer(*t, 0, 6881));
    EXPECT_FALSE(TorrentAddPeer(*t, 0xFFFFFFFF, 6881));
    EXPECT_FALSE(TorrentAddPeer(*t, kAddress, 0));
    // Peer lists from trackers, resume.dat and the user never reach a group, the whole link
    // or this network: multicast, 240/4 and 0/8.
    for (const uint32_t group : {0xE0000001u, 0xEFFFFFFAu, 0xF0000001u, 0x00000001u}) {
        EXPECT_EQ(PeerRecordAdd(*t, nullptr, std::nullopt, group, 6881, PeerSource::kTracker),
                  nullptr)
            << group;
        EXPECT_FALSE(TorrentAddPeer(*t, group, 6881)) << group;
    }
    // None of the refused calls left a record behind.
    EXPECT_TRUE(t->peer_records.empty());
    EXPECT_TRUE(TorrentAddPeer(*t, kAddress, 65535));
    EXPECT_EQ(t->peer_records.size(), 1u);
}

TEST_F(PeerRecordsTest, AFullTableForgetsTheOldestRecordThatNothingUses) {
    // Fills the table exactly to kMaxPeerRecords, with last_seen rising by one per record, so
    // record 0 is oldest and record 1 next.
    for (uint32_t i = 0; i < kMaxPeerRecords; ++i) {
        PeerRecord& r = Add(kAddress + i);
        r.last_seen = now - 10000 + i;  // the first ones are the oldest
    }
    // A nonzero block_references count keeps record 0 from being evicted even though it is oldest.
    t->peer_records[0]->block_references = 1;  // owns blocks of a partial piece
    // The table is full, so this add evicts the oldest unreferenced record, kAddress + 1, and the
    // table size stays at the maximum.
    PeerRecord& added = Add(0x0B000001);
    EXPECT_EQ(t->peer_records.size(), kMaxPeerRecords);
    bool kept_owner = false;
    bool dropped_second = true;
    for (const auto& r : t->peer_records) {
        kept_owner = kept_owner || r->address == kAddress;
        dropped_second = dropped_second && r->address != kAddress + 1;
    }
    EXPECT_TRUE(kept_owner);
    EXPECT_TRUE(dropped_second);
    EXPECT_EQ(added.address, 0x0B000001u);
}

TEST_F(PeerRecordsTest, RecordsUnseenForAnHourAreForgottenUnlessInUse) {
    PeerRecord& fresh = Add(kAddress);
    // Exactly 3600 s old is kept; 3601 s is past the limit.
    fresh.last_seen = now - 3600;
    PeerRecord& old = Add(kAddress + 1);
    old.last_seen = now - 3601;
    PeerRecord& owner = Add(kAddress + 2);
    owner.last_seen = now - 3601;
    // Referenced blocks keep this record despite its age, so only kAddress + 1 is removed.
    owner.block_references = 2;
    PeerRecordsExpire(*t, now);
    ASSERT_EQ(t->peer_records.size(), 2u);
    for (const auto& r : t->peer_records)
        EXPECT_NE(r->address, kAddress + 1);
}

TEST_F(PeerRecordsTest, ConnectPeersDialsOnlyCandidatesPastTheirBackOff) {
    AttachNetwork();
    struct Case {
        const char* name;
        uint16_t attempts;
        uint32_t since_attempt;
        uint8_t banned;
        uint16_t port;
        bool dialled;
    };
    // These cases show the thresholds: one attempt needs 120 s and five need 960 s before a
    // redial. Six attempts, a ban or an unknown port are never dialled.
    const Case cases[] = {
        {"new", 0, 0, 0, 6881, true},
        {"one attempt, 119 s", 1, 119, 0, 6881, false},
        {"one attempt, 120 s", 1, 120, 0, 6881, true},
        {"five attempts, 959 s", 5, 959, 0, 6881, false},
        {"five attempts, 960 s", 5, 960, 0, 6881, true},
        {"six attempts", 6, 100000, 0, 6881, false},
        {"banned", 0, 0, 1, 6881, false},
        {"unknown port", 0, 0, 0, kPortUnknown, false},
    };
    std::vector<PeerRecord*> records;
    uint32_t address = kAddress;
    for (const Case& c : cases) {
        PeerRecord& r = Add(address++, c.port == kPortUnknown ? -1 : c.port);
        r.attempts = c.attempts;
        // Never-tried records get last_attempt 0, so no back-off applies to them.
        r.last_attempt = c.attempts == 0 ? 0 : now - c.since_attempt;
        r.banned = c.banned;
        records.push_back(&r);
    }
    // The return value is the unused budget: 100 minus the three records dialled (new, 120 s and
    // 960 s) gives 97.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 100), 97);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(records[i]->connection != nullptr, cases[i].dialled);
        if (cases[i].dialled) {
            EXPECT_EQ(records[i]->attempts, cases[i].attempts + 1);
            EXPECT_EQ(records[i]->last_attempt, now);
        }
    }
    EXPECT_EQ(t->peers.size(), 3u);
    // Each dial counts once in the global counter and once in the torrent's connects_opened.
    EXPECT_EQ(GlobalConnectionCounters().connection_attempts, 3);
    EXPECT_EQ(t->connects_opened, 3);
    // A dialled record is not dialled twice.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 100), 100);
}

TEST_F(PeerRecordsTest, AReportedAgainRecordIsDialledOnceItsBackOffHasPassed) {
    AttachNetwork();
    PeerRecord& r = Add(kAddress);
    r.attempts = 4;
    r.last_attempt = now - 100;
    // After four attempts, 100 s is still inside the back-off: nothing is dialled and the budget
    // of 1 comes back whole.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 1), 1);
    (void)PeerRecordAdd(*t, nullptr, std::nullopt, kAddress, 6881,
                        PeerSource::kTracker);  // the tracker again
    // A fresh tracker report lowers attempts to 1, which shortens the back-off to 120 s.
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 1), 1);  // 100 s since the last attempt
    SetEngineTime(EngineTimeNow() + 20);
    // At 120 s since the last attempt the record is dialled, using the budget and raising attempts
    // to 2.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 1), 0);
    EXPECT_NE(r.connection, nullptr);
    EXPECT_EQ(r.attempts, 2);
}

TEST_F(PeerRecordsTest, HostNameOnlyRecordsCountAsFailedAttemptsAndAreNeverDialled) {
    AttachNetwork();
    PeerRecord* named = PeerRecordAdd(*t, nullptr, "peer.example", 0, 6881, PeerSource::kTracker);
    ASSERT_NE(named, nullptr);
    // The whole budget of 3 is returned, yet the record still counts an attempt and gets
    // last_attempt set. This keeps it under back-off without opening a connection.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 3), 3);
    EXPECT_EQ(named->connection, nullptr);
    EXPECT_EQ(named->attempts, 1);
    EXPECT_EQ(named->last_attempt, now);
    EXPECT_TRUE(t->peers.empty());
    EXPECT_EQ(GlobalConnectionCounters().connection_attempts, 0);
}

TEST_F(PeerRecordsTest, ACompleteTorrentDoesNotDialSeeds) {
    AttachNetwork();
    Torrent& complete = h.Add(test::SmallSingleFile(), /*already_complete=*/true);
    for (Torrent* torrent : {t, &complete}) {
        PeerRecord* seed =
            PeerRecordAdd(*torrent, nullptr, std::nullopt, kAddress, 6881, PeerSource::kTracker);
        ASSERT_NE(seed, nullptr);
        seed->is_seed = 1;
        (void)ConnectPeers(*h.engine, *torrent, 5);
        // Only the incomplete torrent t dials a peer flagged as a seed.
        EXPECT_EQ(seed->connection != nullptr, torrent == t);
    }
}

TEST_F(PeerRecordsTest, ConnectStepWaitsWhileTheAllowanceIsTakenByAttemptsInProgress) {
    AttachNetwork();
    PeerRecord& r = Add(kAddress);
    h.engine_config.new_connection_allowance = 8;
    // Other torrents' attempts fill the allowance of 8, so no step may dial. Removing them
    // afterwards lets one of the next 64 steps dial.
    GlobalConnectionCounters().connection_attempts += 8;  // other torrents' attempts
    for (int s = 0; s < 64; ++s)
        ConnectStep(*h.engine, *t);
    EXPECT_EQ(r.connection, nullptr);
    GlobalConnectionCounters().connection_attempts -= 8;
    for (int s = 0; s < 64 && r.connection == nullptr; ++s)
        ConnectStep(*h.engine, *t);
    EXPECT_NE(r.connection, nullptr);
}

// Peers never tried do not wait on the draw: activation dials what the torrent knows, and
// every step dials a newly heard-of peer, connected elsewhere or not.
TEST_F(PeerRecordsTest, UntriedPeersAreDialledAtActivationAndAtEveryStep) {
    AttachNetwork();
    PeerRecord& first = Add(kAddress);
    TorrentActivate(*h.engine, *t);
    ASSERT_NE(first.connection, nullptr);
    for (int step = 0; step < 16; ++step) {
        PeerRecord& next = Add(kAddress + 1 + static_cast<uint32_t>(step));
        ConnectStep(*h.engine, *t);
        ASSERT_NE(next.connection, nullptr) << step;
        // The closed connection from the previous step is no longer in t->peers, so the count
        // stays at first plus the newest record.
        ASSERT_EQ(t->peers.size(), 2u);  // the one record that was a candidate
        next.connection->Close();        // its attempt stops counting against the allowance
    }
}

// A tracker lists us among the peers: our address on our listening port is never dialled,
// other ports at our address and other addresses on our port are.
TEST_F(PeerRecordsTest, OurOwnListeningAddressIsNeverDialled) {
    AttachNetwork();
    h.engine_config.bind_port = 6881;
    h.engine_config.bind_address = kAddress + 9;  // the listener is bound here
    // The learned address, and the configured bind address, both on bind_port 6881, count as ours.
    OwnAddressLearn(*h.engine, kAddress);         // the local end of a connection
    PeerRecord& us = Add(kAddress, 6881);
    PeerRecord& bound = Add(kAddress + 9, 6881);
    PeerRecord& other_address = Add(kAddress + 1, 6881);
    // Of the three records, only other_address is dialled, leaving 6 of the budget of 7.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 7), 6);
    EXPECT_EQ(us.connection, nullptr);
    EXPECT_EQ(bound.connection, nullptr);
    EXPECT_NE(other_address.connection, nullptr);
    EXPECT_FALSE(IsOwnListenAddress(*h.engine, kAddress, 6882));  // another program of ours
    // Never a candidate again, however often the tracker names it.
    SetEngineTime(EngineTimeNow() + 100000);
    // A full budget comes back: the own-address record stays skipped after any wait, and
    // other_address is already connected.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 7), 7);
    EXPECT_EQ(us.connection, nullptr);

    // The bound on what is remembered keeps the newest.
    for (uint32_t i = 0; i < kMaxOwnAddresses; ++i)
        OwnAddressLearn(*h.engine, 0x0B000000 + i);
    // Learning kMaxOwnAddresses newer addresses pushes kAddress out of the table, while the first
    // of the new ones is still remembered.
    EXPECT_EQ(h.engine->own_addresses.size(), kMaxOwnAddresses);
    EXPECT_FALSE(IsOwnListenAddress(*h.engine, kAddress, 6881));
    EXPECT_TRUE(IsOwnListenAddress(*h.engine, 0x0B000000, 6881));
}

TEST_F(PeerRecordsTest, TheIpFilterSkipsBlockedAddressesWithoutUsingTheBudget) {
    AttachNetwork();
    const test::TempDir settings;
    // The filter range covers exactly kAddress.
    ASSERT_TRUE(FileWriteAll(settings / "ipfilter.dat", std::string("10.0.0.1 - 10.0.0.1\n")));
    IpFilterApply(true, settings.path() + "/");
    PeerRecord& blocked = Add(kAddress);
    PeerRecord& open = Add(kAddress + 1);
    // The blocked record is passed over without taking the budget or counting an attempt, so the
    // single dial goes to the open record.
    EXPECT_EQ(ConnectPeers(*h.engine, *t, 1), 0);
    EXPECT_EQ(blocked.connection, nullptr);
    EXPECT_EQ(blocked.attempts, 0);
    EXPECT_NE(open.connection, nullptr);
    IpFilterApply(false, settings.path() + "/");
}

}  // namespace
}  // namespace kv
