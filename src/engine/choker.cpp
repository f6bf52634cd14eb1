/*
 * Runs the choke decisions of choke_policy on a copy of a torrent's connection views, then applies
 * the differences to the real connections. Both entry points snapshot the views as "before",
 * change a copy ("after"), and call Apply. ChokeRound also keeps the torrent's extra and upload
 * slot counts up to date on full rounds. Either entry point may run the optimistic rotation, and
 * doing so resets the optimistic counter.
 */
#include "engine/choker.h"

#include <vector>

#include "engine/choke_policy.h"
#include "engine/global_upload.h"
#include "engine/torrent.h"
#include "engine/torrent_peers.h"
#include "settings/engine_config.h"
#include "util/random.h"

namespace kv {
namespace {

ChokeSettings CurrentChokeSettings() {
    const EngineConfig& config = g_engine_config;
    ChokeSettings settings;
    settings.regular_slots = config.regular_upload_slots;
    // Any nonzero extra_ulslots value turns extra slots on.
    settings.extra_slots_on = config.extra_ulslots != 0;
    settings.extra_chance = config.bt_extra_ul_rand;
    settings.extra_max = config.bt_extra_ul_max;
    return settings;
}

// Carries out the actions in the order ChokeActionsBetween lists them: optimistic mark, then
// turn-taken mark, then choke.
void Apply(const std::vector<ChokePeerView>& before, const std::vector<ChokePeerView>& after) {
    for (const ChokeAction& action : ChokeActionsBetween(before, after)) {
        switch (action.kind) {
            case ChokeActionKind::kSetOptimistic:
                PeerSetOptimistic(*action.peer, action.on);
                break;
            case ChokeActionKind::kSetTurnTaken:
                PeerSetOptimisticTurnTaken(*action.peer, action.on);
                break;
            case ChokeActionKind::kSetChoke:
                PeerSetChoke(*action.peer, action.on);
                break;
        }
    }
}

}  // namespace

void ChokeRound(Torrent& t, PeerConnection* peer) {
    if (t.state & kStatePaused) return;
    const std::vector<ChokePeerView> before = PeersChokeViews(t);
    std::vector<ChokePeerView> after = before;
    // The torrent counts as downloading while it has partial pieces. That makes the ranking use
    // download rates instead of upload rates.
    const bool downloading = !t.picker.partials().empty();

    bool rotate = false;
    if (peer == nullptr) {
        const ChokeSettings settings = CurrentChokeSettings();
        // Only the full round recomputes the extra slots and upload_slots. Single-peer updates
        // reuse the stored upload_slots.
        t.extra_slots = NextExtraSlots(t.extra_slots, settings, GlobalUploadNow(), RandomNext);
        t.upload_slots = UploadSlotCount(t.slot_override, settings.regular_slots, t.extra_slots);
        rotate = ChokeFullRound(after, downloading, t.upload_slots);
    } else {
        size_t index = 0;
        while (index < after.size() && after[index].peer != peer)
            ++index;
        // A connection not found among the views is left alone, with no change applied.
        if (index == after.size()) return;
        rotate = ChokePeerUpdate(after, index, downloading, t.upload_slots);
    }
    if (rotate) {
        // The counter is reset before rotating, as OptimisticRotate does too.
        t.optimistic_counter = 0;
        OptimisticRotateModel(after, RandomNext);
    }
    Apply(before, after);
}

void OptimisticRotate(Torrent& t) {
    t.optimistic_counter = 0;
    const std::vector<ChokePeerView> before = PeersChokeViews(t);
    std::vector<ChokePeerView> after = before;
    OptimisticRotateModel(after, RandomNext);
    Apply(before, after);
}

}  // namespace kv
