// The upload-slot decisions, as plain functions over the choker's view of a torrent's
// connections (ChokePeerView, torrent_peers.h).
//
// Each decision works on a copy of the views as a model of the connections: it sets
// am_choking, optimistic and optimistic_turn_taken there as the connections should end up
// (unchoking also clears never_unchoked, as the connection itself does). ChokeActionsBetween
// then lists what changed, and choker.cpp carries that out on the real connections. Random
// numbers come from an injected source, so a test can script every draw.
//
// Slots: a torrent uploads to its `upload slots` best interested, non-snubbed connections,
// ranked by the rate they give us while it still downloads (it has a partial piece) and by
// the rate we send them while it seeds, plus one optimistic connection chosen by rotation.
//
// Units: rates and limits in bytes per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/torrent_peers.h"

namespace kv {

// Source of 32-bit random numbers (the engine's RandomNext).
using RandomSource = std::function<uint32_t()>;

struct ChokeSettings {
    uint8_t regular_slots = 3;  // 1..10
    bool extra_slots_on = true;
    uint8_t extra_chance = 96;  // a random byte at most this grants a change
    uint8_t extra_max = 5;
};

// The global upload limit in force (0 = unlimited) and the global upload rate.
struct GlobalUploadState {
    uint32_t limit = 0;
    uint32_t rate = 0;
};

// Extra slots after one full round: with extra slots on and a global limit set, a random
// draw decides whether they move this round, up by one while less than 90 % of the limit is
// used and down by one otherwise, within 0..extra_max; without either they are 0. The
// source is asked only when a draw is due.
uint8_t NextExtraSlots(uint8_t extra_slots, const ChokeSettings& settings, GlobalUploadState global,
                       const RandomSource& random);

// The override (when not 0) or the regular slots, plus half the extra slots; at most 255.
uint8_t UploadSlotCount(uint32_t slot_override, uint8_t regular_slots, uint8_t extra_slots);

// Indices into `views` of the interested, non-snubbed connections, highest rate first (the
// download rate while downloading, else the upload rate); equal rates keep view order.
std::vector<size_t> ChokeRanking(std::span<const ChokePeerView> views, bool downloading);

// The full round: the first `upload_slots` of the ranking are unchoked (an optimistic one
// among them becomes a regular slot), the rest choked unless optimistic, and so is an
// unchoked peer that lost interest since the last round. True when the
// optimistic slot became free, so that the rotation must run.
bool ChokeFullRound(std::span<ChokePeerView> views, bool downloading, uint8_t upload_slots);

// The update after views[peer] changed its interest or snubbed state, within the current
// `upload_slots`. True when the optimistic rotation must run: the optimistic peer lost its
// slot, or an interested peer stays choked while nobody holds that slot.
bool ChokePeerUpdate(std::span<ChokePeerView> views, size_t peer, bool downloading,
                     uint8_t upload_slots);

// The optimistic rotation: one interested connection that has not had its turn in this
// rotation (choked or the current optimistic one; connections never unchoked count three
// times) becomes the optimistic connection and is unchoked; any other optimistic connection
// is choked. When every candidate has had its turn a new rotation begins.
void OptimisticRotateModel(std::span<ChokePeerView> views, const RandomSource& random);

enum class ChokeActionKind : uint8_t {
    kSetOptimistic,
    kSetTurnTaken,
    kSetChoke,
};

struct ChokeAction {
    PeerConnection* peer = nullptr;
    ChokeActionKind kind = ChokeActionKind::kSetChoke;
    bool on = false;

    bool operator==(const ChokeAction&) const = default;
};

// What to do to the connections so that `before` becomes `after` (the same connections in
// the same order): per connection the optimistic mark, then the turn-taken mark, then the
// choke.
std::vector<ChokeAction> ChokeActionsBetween(std::span<const ChokePeerView> before,
                                             std::span<const ChokePeerView> after);

}  // namespace kv
