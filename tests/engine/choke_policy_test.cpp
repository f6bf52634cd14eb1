/*
 * Tests the choking model on plain ChokePeerView records. ChokeRanking orders the peers that are
 * interested and not snubbed; UploadSlotCount and NextExtraSlots size the upload slots;
 * ChokeFullRound and ChokePeerUpdate hand out regular slots; OptimisticRotateModel moves the
 * optimistic unchoke; and ChokeActionsBetween turns a before-and-after pair of views into the
 * changes to carry out. Views are built from one-letter names and flag strings, and a scripted
 * random source fixes each draw, so every outcome is exact. The round and update functions return
 * whether a rotation should follow, and the tests then run that rotation themselves. The last test
 * drives the Torrent-level ChokeRound and OptimisticRotate on a torrent without connections.
 */
#include "engine/choke_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/choker.h"
#include "engine/torrent.h"

namespace kv {
namespace {

// Connections are named by letter; the pointer only identifies them and is never followed.
PeerConnection* Id(char name) {
    // 0x1000 plus the letter's code gives each name a distinct non-null pointer; Unchoked and
    // Optimistic subtract 0x1000 to get the letter back.
    return reinterpret_cast<PeerConnection*>(static_cast<uintptr_t>(0x1000 + name));
}

// One view from a short description: the name, then any of
//   i interested, u unchoked, s snubbed, o optimistic, t turn taken, n never unchoked,
// and the rate the ranking uses (given as both the download and the upload rate unless set
// apart with Rates).
ChokePeerView Peer(char name, const std::string& flags, uint32_t rate = 0) {
    ChokePeerView v;
    v.peer = Id(name);
    v.interested = flags.find('i') != std::string::npos;
    // Views store am_choking, so the 'u' flag clears it instead of setting a field.
    v.am_choking = flags.find('u') == std::string::npos;
    v.snubbed = flags.find('s') != std::string::npos;
    v.optimistic = flags.find('o') != std::string::npos;
    v.optimistic_turn_taken = flags.find('t') != std::string::npos;
    v.never_unchoked = flags.find('n') != std::string::npos;
    v.download_rate = rate;
    v.upload_rate = rate;
    return v;
}

ChokePeerView Rates(ChokePeerView v, uint32_t download, uint32_t upload) {
    v.download_rate = download;
    v.upload_rate = upload;
    return v;
}

// The names of the unchoked connections, and of the optimistic one, in view order.
std::string Unchoked(const std::vector<ChokePeerView>& views) {
    std::string names;
    for (const ChokePeerView& v : views) {
        if (!v.am_choking) names += static_cast<char>(reinterpret_cast<uintptr_t>(v.peer) - 0x1000);
    }
    return names;
}

std::string Optimistic(const std::vector<ChokePeerView>& views) {
    std::string names;
    for (const ChokePeerView& v : views) {
        if (v.optimistic) names += static_cast<char>(reinterpret_cast<uintptr_t>(v.peer) - 0x1000);
    }
    return names;
}

// A random source that hands out the given numbers in turn and counts the draws.
struct ScriptedRandom {
    std::deque<uint32_t> values;
    int draws = 0;
    RandomSource Source() {
        return [this] {
            ++draws;
            // An empty script yields 0, so a test that expects no draw can leave it empty and
            // check draws.
            if (values.empty()) return uint32_t{0};
            const uint32_t v = values.front();
            values.pop_front();
            return v;
        };
    }
};

TEST(ChokeRankingTest, RanksByWhatThePeerGivesWhileDownloadingAndWhatItTakesWhileSeeding) {
    const std::vector<ChokePeerView> views = {
        Rates(Peer('a', "i"), 100, 900),  //
        Rates(Peer('b', "i"), 300, 100),  //
        Rates(Peer('c', "i"), 200, 500),  //
        Rates(Peer('d', ""), 999, 999),   // not interested
        Rates(Peer('e', "is"), 999, 999),
    };
    // With true, the order follows download_rate (300, 200, 100 gives b, c, a); with false, it
    // follows upload_rate (900, 500, 100 gives a, c, b). d, which is not interested, and e, which
    // is snubbed, are left out despite their 999.
    EXPECT_EQ(ChokeRanking(views, true), (std::vector<size_t>{1, 2, 0}));
    EXPECT_EQ(ChokeRanking(views, false), (std::vector<size_t>{0, 2, 1}));
}

TEST(ChokeRankingTest, EqualRatesKeepTheirOrder) {
    const std::vector<ChokePeerView> views = {Peer('a', "i", 5), Peer('b', "i", 7),
                                              Peer('c', "i", 5)};
    // Ties keep view order: a and c, both at 5, follow b in their original order.
    EXPECT_EQ(ChokeRanking(views, true), (std::vector<size_t>{1, 0, 2}));
}

TEST(UploadSlotsTest, SlotCount) {
    struct Case {
        uint32_t slot_override;
        uint8_t regular;
        uint8_t extra;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 3, 0, 3},       // the setting's default 4 gives 3 regular slots
        {6, 3, 0, 6},       // an override replaces the setting
        {6, 10, 0, 6},      //
        {0, 3, 5, 5},       // five extra slots add two
        {0, 3, 1, 3},       //
        {1000, 3, 4, 255},  // an override beyond the byte stays at the most it can hold
    };
    for (const Case& c : cases) {
        // An override of zero leaves the regular count in force; a nonzero override replaces it
        // and is clamped to 255.
        EXPECT_EQ(UploadSlotCount(c.slot_override, c.regular, c.extra), c.expected)
            << c.slot_override << " " << int{c.regular} << " " << int{c.extra};
    }
}

TEST(UploadSlotsTest, ExtraSlotsFollowTheUseOfTheGlobalLimit) {
    const ChokeSettings on{3, true, 96, 5};
    ChokeSettings off = on;
    off.extra_slots_on = false;
    struct Case {
        const char* name;
        ChokeSettings settings;
        uint8_t extra;
        GlobalUploadState global;
        uint32_t draw;
        uint8_t expected;
        int draws;
    };
    // In these cases the third setting acts as the draw threshold and the fourth as the cap on
    // extra slots; the global state is the limit, then the current use. Use at or above 90% of the
    // limit lowers the count by one. Half use, together with a draw whose low byte is at most 96,
    // raises it by one. The result stays within 0 and the cap, and a lowered cap applies at once
    // (5 becomes 2). A zero limit, or the switch off, gives 0 without drawing.
    const Case cases[] = {
        {"half used, lucky draw: one more", on, 0, {102400, 51200}, 96, 1, 1},
        {"only the low byte counts", on, 0, {102400, 51200}, 0x12345600, 1, 1},
        {"half used, unlucky draw: unchanged", on, 2, {102400, 51200}, 97, 2, 1},
        {"95 % used: one fewer", on, 2, {102400, 97280}, 0, 1, 1},
        {"exactly 90 % used counts as used", on, 2, {100000, 90000}, 0, 1, 1},
        {"never above the maximum", on, 5, {102400, 0}, 0, 5, 1},
        {"never below 0", on, 0, {102400, 102400}, 0, 0, 1},
        {"a lowered maximum applies at once", {3, true, 96, 2}, 5, {102400, 0}, 200, 2, 1},
        {"no global limit: none, without a draw", on, 4, {0, 5000}, 0, 0, 0},
        {"switched off: none, without a draw", off, 4, {102400, 0}, 0, 0, 0},
        // 600 MB/s: the products do not fit 32 bits.
        {"large limits compare without wrapping", on, 0, {600000000, 500000000}, 0, 1, 1},
        {"large limits, nearly used", on, 1, {600000000, 590000000}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Each case scripts a single draw; draws records whether the function drew at all.
        ScriptedRandom random{{c.draw}};
        EXPECT_EQ(NextExtraSlots(c.extra, c.settings, c.global, random.Source()), c.expected)
            << c.name;
        EXPECT_EQ(random.draws, c.draws) << c.name;
    }
}

TEST(ChokeFullRoundTest, BestPeersGetTheSlotsAndTheRestAreChoked) {
    std::vector<ChokePeerView> views = {
        Peer('a', "i", 10),   //
        Peer('b', "iu", 50),  // unchoked but now too slow
        Peer('c', "i", 40),   //
        Peer('d', "i", 90),   //
        Peer('e', "i", 70),   //
        Peer('f', "u", 99),   // unchoked, lost interest: the round takes its slot back
    };
    // The three fastest interested peers, d (90), e (70) and b (50), hold the slots. f is choked
    // despite its 99 because it is not interested, and false means no rotation is asked for.
    EXPECT_FALSE(ChokeFullRound(views, true, 3));
    EXPECT_EQ(Unchoked(views), "bde");
    EXPECT_FALSE(views[3].never_unchoked);
}

TEST(ChokeFullRoundTest, FourSlotsMeanThreeBestPlusOneOptimistic) {
    std::vector<ChokePeerView> views = {
        Peer('a', "in", 10), Peer('b', "in", 50), Peer('c', "in", 40),
        Peer('d', "in", 90), Peer('e', "in", 70),
    };
    const uint8_t slots = UploadSlotCount(0, 3, 0);
    EXPECT_FALSE(ChokeFullRound(views, false, slots));
    EXPECT_EQ(Unchoked(views), "bde");
    // The choked a and c are both new, so each is entered three times with a first; draw 0 picks a
    // and unchokes it on top of the three regular slots.
    ScriptedRandom random{{0}};
    OptimisticRotateModel(views, random.Source());
    EXPECT_EQ(Unchoked(views), "abde");
    EXPECT_EQ(Optimistic(views), "a");
}

TEST(ChokeFullRoundTest, SnubbedFastestPeerGetsNoRegularSlotButCanBeOptimistic) {
    std::vector<ChokePeerView> views = {
        Peer('a', "isu", 1000),  // unchoked before it went quiet
        Peer('b', "i", 10),
        Peer('c', "i", 20),
    };
    // Snubbed peers are out of the ranking, so the single slot goes to c (20) over b (10); the
    // round does not take back a's unchoke.
    EXPECT_FALSE(ChokeFullRound(views, true, 1));
    EXPECT_EQ(Unchoked(views), "ac");
    // The snubbed peer is left to the update that follows its snub; a choked one stays out.
    views[0].am_choking = true;
    EXPECT_FALSE(ChokeFullRound(views, true, 1));
    EXPECT_EQ(Unchoked(views), "c");
    // Only it and b are candidates; the draw picks it.
    ScriptedRandom random{{0}};
    OptimisticRotateModel(views, random.Source());
    EXPECT_EQ(Optimistic(views), "a");
    EXPECT_EQ(Unchoked(views), "ac");
}

TEST(ChokeFullRoundTest, OptimisticPeerWithinTheSlotsBecomesRegularAndFreesTheOptimisticSlot) {
    std::vector<ChokePeerView> views = {
        Peer('a', "iuot", 90),  // the optimistic peer turned out to be the fastest
        Peer('b', "iu", 50),
        Peer('c', "i", 10),
        Peer('d', "i", 5),
    };
    // a ranks first, so it keeps its unchoke as a regular slot and loses the optimistic mark, and
    // true asks for a rotation.
    EXPECT_TRUE(ChokeFullRound(views, true, 2));
    EXPECT_EQ(Unchoked(views), "ab");
    EXPECT_EQ(Optimistic(views), "");
    // The same round's rotation picks a new optimistic peer; a keeps its slot.
    ScriptedRandom random{{1}};
    OptimisticRotateModel(views, random.Source());
    EXPECT_EQ(Optimistic(views), "d");
    EXPECT_EQ(Unchoked(views), "abd");
}

TEST(ChokeFullRoundTest, OptimisticPeerBelowTheSlotsKeepsItsUnchoke) {
    std::vector<ChokePeerView> views = {
        Peer('a', "iu", 90),
        Peer('b', "iuot", 1),
        Peer('c', "i", 10),
    };
    // b ranks below the single regular slot, but its optimistic unchoke stands; c stays choked
    // because a (90) beats it.
    EXPECT_FALSE(ChokeFullRound(views, true, 1));
    EXPECT_EQ(Unchoked(views), "ab");
    EXPECT_EQ(Optimistic(views), "b");
}

TEST(ChokePeerUpdateTest, InterestedPeer) {
    struct Case {
        const char* name;
        std::vector<ChokePeerView> views;
        size_t peer;
        uint8_t slots;
        std::string unchoked;
        bool rotate = false;
    };
    // Each case updates peer p, whose interest has just arrived, with the given number of regular
    // slots. The optimistic peer o never counts as a regular slot, and a peer pushed out of the
    // last regular slot is choked.
    const Case cases[] = {
        {"a free slot goes to it", {Peer('a', "iu", 50), Peer('p', "i", 10)}, 1, 2, "ap"},
        {"faster than the last regular slot: takes it, and the free optimistic slot goes to "
         "the peer pushed out",
         {Peer('a', "iu", 50), Peer('b', "iu", 20), Peer('p', "i", 30)},
         2,
         2,
         "ap",
         true},
        {"takes the last regular slot while the optimistic slot is held",
         {Peer('a', "iu", 50), Peer('b', "iu", 20), Peer('o', "iuot", 1), Peer('p', "i", 30)},
         3,
         2,
         "aop"},
        {"slower than every regular slot: stays choked, and the free optimistic slot is filled",
         {Peer('a', "iu", 50), Peer('b', "iu", 20), Peer('p', "i", 10)},
         2,
         2,
         "ab",
         true},
        {"the optimistic peer is no regular slot",
         {Peer('a', "iu", 50), Peer('o', "iuot", 90), Peer('p', "i", 30)},
         2,
         2,
         "aop"},
        {"an optimistic peer is left alone",
         {Peer('a', "iu", 50), Peer('p', "iuot", 90)},
         1,
         1,
         "ap"},
        {"other choked peers are passed over (and one of them gets the free optimistic slot)",
         {Peer('c', "i", 99), Peer('a', "iu", 50), Peer('p', "i", 30)},
         2,
         2,
         "ap",
         true},
        {"stays choked while the optimistic slot is held",
         {Peer('a', "iu", 50), Peer('o', "iuot", 90), Peer('p', "i", 10)},
         2,
         1,
         "ao"},
        {"without slots only the optimistic one can have it", {Peer('p', "i", 30)}, 0, 0, "", true},
    };
    for (const Case& c : cases) {
        std::vector<ChokePeerView> views = c.views;
        // In these cases a true result, asking the caller to rotate, comes only when no peer holds
        // the optimistic mark.
        EXPECT_EQ(ChokePeerUpdate(views, c.peer, true, c.slots), c.rotate) << c.name;
        EXPECT_EQ(Unchoked(views), c.unchoked) << c.name;
    }
}

TEST(ChokePeerUpdateTest, PeerThatLostInterestOrWasSnubbed) {
    struct Case {
        const char* name;
        std::vector<ChokePeerView> views;
        size_t peer;
        bool rotate;
        std::string unchoked;
        std::string optimistic;
    };
    // An unchoked p that has lost interest or been snubbed is choked, and its one regular slot
    // goes to the fastest choked interested peer. If the peer promoted that way was the optimistic
    // one, its mark is cleared and true asks for a rotation. If p itself was optimistic, its mark
    // is cleared, no regular slot is handed out, and a rotation is asked for. A p that is already
    // choked changes nothing.
    const Case cases[] = {
        {"its slot goes to the best choked peer",
         {Peer('p', "u", 50), Peer('a', "iu", 40), Peer('b', "i", 5), Peer('c', "i", 30)},
         0,
         false,
         "ac",
         ""},
        {"snubbed: choked, and its slot handed on",
         {Peer('p', "ius", 50), Peer('b', "i", 5)},
         0,
         false,
         "b",
         ""},
        {"the optimistic one ranks first: it becomes regular and the rotation runs",
         {Peer('p', "u", 50), Peer('o', "iuot", 40), Peer('b', "i", 5)},
         0,
         true,
         "o",
         ""},
        {"it was optimistic: mark cleared and the rotation runs",
         {Peer('p', "uot", 50), Peer('b', "i", 5)},
         0,
         true,
         "",
         ""},
        {"already choked: nothing happens",
         {Peer('p', "", 50), Peer('b', "i", 5)},
         0,
         false,
         "",
         ""},
        {"choked and snubbed: nothing happens",
         {Peer('p', "is", 50), Peer('b', "i", 5)},
         0,
         false,
         "",
         ""},
    };
    for (const Case& c : cases) {
        std::vector<ChokePeerView> views = c.views;
        EXPECT_EQ(ChokePeerUpdate(views, c.peer, true, 1), c.rotate) << c.name;
        EXPECT_EQ(Unchoked(views), c.unchoked) << c.name;
        EXPECT_EQ(Optimistic(views), c.optimistic) << c.name;
    }
}

TEST(OptimisticRotateTest, NewPeersAreEnteredThreeTimes) {
    // Entries: a a a b (c is unchoked, d has had its turn, e is not interested).
    const std::vector<ChokePeerView> start = {
        Peer('a', "in"), Peer('b', "i"), Peer('c', "iu"), Peer('d', "it"), Peer('e', "n"),
    };
    // Draws index the four entries: 0 to 2 land on a and 3 lands on b, and a draw of 7 also lands
    // on b.
    const std::pair<uint32_t, std::string> cases[] = {{0, "a"}, {2, "a"}, {3, "b"}, {7, "b"}};
    for (const auto& [draw, chosen] : cases) {
        std::vector<ChokePeerView> views = start;
        ScriptedRandom random{{draw}};
        OptimisticRotateModel(views, random.Source());
        EXPECT_EQ(Optimistic(views), chosen) << draw;
    }
}

TEST(OptimisticRotateTest, NewOptimisticIsUnchokedAndTheOldOneChoked) {
    std::vector<ChokePeerView> views = {Peer('o', "iuot"), Peer('b', "in"), Peer('r', "iu")};
    ScriptedRandom random{{0}};
    // o has had its turn and r is unchoked, so b is the only candidate. b gains the mark, the
    // unchoke and a taken turn, and loses its never-unchoked flag; o is choked and r is left as it
    // was.
    OptimisticRotateModel(views, random.Source());
    EXPECT_EQ(Optimistic(views), "b");
    EXPECT_EQ(Unchoked(views), "br");
    EXPECT_TRUE(views[1].optimistic_turn_taken);
    EXPECT_FALSE(views[1].never_unchoked);
}

TEST(OptimisticRotateTest, EveryInterestedPeerHasATurnBeforeAnySecondOne) {
    std::vector<ChokePeerView> views = {Peer('a', "in"), Peer('b', "i"), Peer('c', "in"),
                                        Peer('d', "i")};
    uint32_t seed = 12345;
    // A linear congruential generator gives varied but repeatable draws.
    RandomSource random = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // In each group of four rotations every peer is chosen exactly once, whatever the draws, and
    // after each rotation the one optimistic peer is the only unchoked one.
    for (int rotation = 0; rotation < 3; ++rotation) {
        std::string order;
        for (int turn = 0; turn < 4; ++turn) {
            OptimisticRotateModel(views, random);
            order += Optimistic(views);
            ASSERT_EQ(Optimistic(views).size(), 1u);
            ASSERT_EQ(Unchoked(views), Optimistic(views));
        }
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, "abcd") << rotation;
    }
}

TEST(OptimisticRotateTest, TheOptimisticPeerChosenAgainKeepsItsSlotAndItsTurnCounts) {
    // Everyone has had a turn, so a new rotation begins and draws the optimistic peer itself.
    std::vector<ChokePeerView> views = {Peer('o', "iuot"), Peer('b', "it")};
    ScriptedRandom random{{0}};
    OptimisticRotateModel(views, random.Source());
    EXPECT_EQ(Optimistic(views), "o");
    EXPECT_EQ(Unchoked(views), "o");
    // The next rotation goes on with b.
    OptimisticRotateModel(views, random.Source());
    EXPECT_EQ(Optimistic(views), "b");
    EXPECT_EQ(Unchoked(views), "b");
}

TEST(OptimisticRotateTest, NobodyInterestedChangesNothing) {
    std::vector<ChokePeerView> views = {Peer('a', "t"), Peer('b', "u")};
    const std::vector<ChokePeerView> before = views;
    ScriptedRandom random;
    OptimisticRotateModel(views, random.Source());
    // No draw is taken when no peer could be chosen.
    EXPECT_EQ(random.draws, 0);
    EXPECT_EQ(ChokeActionsBetween(before, views).size(), 1u);  // only a's turn mark reset
}

TEST(ChokeActionsTest, OnlyChangesAreCarriedOutInOrder) {
    const std::vector<ChokePeerView> before = {Peer('a', "iuot"), Peer('b', "i"), Peer('c', "iu")};
    std::vector<ChokePeerView> after = before;
    ScriptedRandom random{{0}};
    OptimisticRotateModel(after, random.Source());  // b replaces a
    // Actions go peer by peer in view order and, within a peer, the optimistic mark first, then
    // the turn mark, then the choke state. a keeps its turn mark and c does not change, so neither
    // produces an action for those.
    const std::vector<ChokeAction> expected = {
        {Id('a'), ChokeActionKind::kSetOptimistic, false},
        {Id('a'), ChokeActionKind::kSetChoke, true},
        {Id('b'), ChokeActionKind::kSetOptimistic, true},
        {Id('b'), ChokeActionKind::kSetTurnTaken, true},
        {Id('b'), ChokeActionKind::kSetChoke, false},
    };
    EXPECT_EQ(ChokeActionsBetween(before, after), expected);
}

// The glue on a torrent without connections: the round's slot bookkeeping.
TEST(ChokerTest, PausedTorrentDecidesNothingAndAFullRoundSetsTheSlots) {
    Torrent t;
    t.state = kStateRunning | kStatePaused;
    t.optimistic_counter = 17;
    // A paused torrent, even with the running bit set, leaves upload_slots at zero.
    ChokeRound(t, nullptr);
    EXPECT_EQ(t.upload_slots, 0);

    t.state = kStateRunning;
    ChokeRound(t, nullptr);
    EXPECT_EQ(t.upload_slots, 3);  // the default regular slots; no global limit, no extra
    // slot_override replaces the regular count, as in the UploadSlotCount cases.
    t.slot_override = 6;
    ChokeRound(t, nullptr);
    EXPECT_EQ(t.upload_slots, 6);

    // Once the rotation has run, the counter that was set to 17 reads 0.
    OptimisticRotate(t);
    EXPECT_EQ(t.optimistic_counter, 0);
}

}  // namespace
}  // namespace kv
