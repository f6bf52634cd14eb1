#include "engine/choke_policy.h"

#include <algorithm>

namespace kv {
namespace {

void Unchoke(ChokePeerView& v) {
    v.am_choking = false;
    v.never_unchoked = false;
}

void Choke(ChokePeerView& v) {
    v.am_choking = true;
}

// A connection that has never been unchoked gets three entries, so new peers are tried
// sooner.
std::vector<size_t> OptimisticCandidates(std::span<const ChokePeerView> views) {
    std::vector<size_t> entries;
    entries.reserve(std::max<size_t>(128, views.size() * 2));
    for (size_t i = 0; i < views.size(); ++i) {
        const ChokePeerView& v = views[i];
        if (!v.interested || v.optimistic_turn_taken) continue;
        if (!v.am_choking && !v.optimistic) continue;
        entries.insert(entries.end(), v.never_unchoked ? 3 : 1, i);
    }
    return entries;
}

}  // namespace

uint8_t NextExtraSlots(uint8_t extra_slots, const ChokeSettings& settings, GlobalUploadState global,
                       const RandomSource& random) {
    if (!settings.extra_slots_on || global.limit == 0) return 0;
    int next = extra_slots;
    if ((random() & 0xFF) <= settings.extra_chance) {
        // In 64 bits: a limit or rate above 400 MB/s must not wrap the comparison.
        const bool unused = uint64_t{global.rate} * 10 < uint64_t{global.limit} * 9;
        next += unused ? 1 : -1;
    }
    return static_cast<uint8_t>(std::clamp(next, 0, int{settings.extra_max}));
}

uint8_t UploadSlotCount(uint32_t slot_override, uint8_t regular_slots, uint8_t extra_slots) {
    const uint64_t base = slot_override != 0 ? slot_override : regular_slots;
    return static_cast<uint8_t>(std::min<uint64_t>(base + extra_slots / 2, 255));
}

std::vector<size_t> ChokeRanking(std::span<const ChokePeerView> views, bool downloading) {
    std::vector<size_t> ranking;
    ranking.reserve(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        if (views[i].interested && !views[i].snubbed) ranking.push_back(i);
    }
    auto rate = [&](size_t i) {
        return downloading ? views[i].download_rate : views[i].upload_rate;
    };
    std::stable_sort(ranking.begin(), ranking.end(),
                     [&](size_t a, size_t b) { return rate(a) > rate(b); });
    return ranking;
}

bool ChokeFullRound(std::span<ChokePeerView> views, bool downloading, uint8_t upload_slots) {
    // A peer that lost interest keeps its slot until the full round (it is often interested
    // again a moment later); here the slot goes back.
    for (ChokePeerView& v : views) {
        if (!v.am_choking && !v.optimistic && !v.interested) Choke(v);
    }
    const std::vector<size_t> ranking = ChokeRanking(views, downloading);
    bool optimistic_freed = false;
    for (size_t j = 0; j < ranking.size(); ++j) {
        ChokePeerView& v = views[ranking[j]];
        if (j < upload_slots) {
            if (v.optimistic) {
                // It keeps its unchoke, now as a regular slot.
                v.optimistic = false;
                optimistic_freed = true;
            }
            Unchoke(v);
        } else if (!v.optimistic && !v.am_choking) {
            Choke(v);
        }
    }
    return optimistic_freed;
}

bool ChokePeerUpdate(std::span<ChokePeerView> views, size_t peer, bool downloading,
                     uint8_t upload_slots) {
    ChokePeerView& p = views[peer];
    if (p.am_choking && (!p.interested || p.snubbed)) return false;
    const std::vector<size_t> ranking = ChokeRanking(views, downloading);

    if (p.interested && !p.snubbed) {
        if (p.optimistic) return false;
        uint32_t budget = upload_slots;
        for (size_t i : ranking) {
            ChokePeerView& v = views[i];
            if (!v.am_choking && !v.optimistic) {
                if (budget == 0) {
                    Choke(v);
                    break;
                }
                --budget;
            } else if (i == peer && budget > 0) {
                Unchoke(v);
                --budget;
            }
        }
        // P, or the peer it pushed out of a slot, left choked while nobody holds the
        // optimistic slot: the slot is free, so it is filled now rather than at the next
        // rotation, up to 30 seconds away.
        const auto waits = [](const ChokePeerView& v) {
            return v.am_choking && v.interested && !v.snubbed;
        };
        return std::any_of(views.begin(), views.end(), waits) &&
               std::none_of(views.begin(), views.end(),
                            [](const ChokePeerView& v) { return v.optimistic; });
    }

    // P stopped being interested or is snubbed: its slot goes to someone else.
    Choke(p);
    if (p.optimistic) {
        p.optimistic = false;
        return true;
    }
    for (size_t i : ranking) {
        ChokePeerView& v = views[i];
        if (v.optimistic) {
            v.optimistic = false;
            return true;
        }
        if (v.am_choking) {
            Unchoke(v);
            return false;
        }
    }
    return false;
}

void OptimisticRotateModel(std::span<ChokePeerView> views, const RandomSource& random) {
    std::vector<size_t> entries = OptimisticCandidates(views);
    if (entries.empty()) {
        for (ChokePeerView& v : views)
            v.optimistic_turn_taken = false;
        entries = OptimisticCandidates(views);
        if (entries.empty()) return;
    }
    const size_t chosen = entries[random() % entries.size()];
    ChokePeerView& c = views[chosen];
    // Keeping the slot is its turn too, so every other peer comes first next time.
    c.optimistic_turn_taken = true;
    if (c.optimistic) return;
    c.optimistic = true;
    Unchoke(c);
    for (size_t i = 0; i < views.size(); ++i) {
        if (i != chosen && views[i].optimistic) {
            views[i].optimistic = false;
            Choke(views[i]);
        }
    }
}

std::vector<ChokeAction> ChokeActionsBetween(std::span<const ChokePeerView> before,
                                             std::span<const ChokePeerView> after) {
    std::vector<ChokeAction> actions;
    const size_t n = std::min(before.size(), after.size());
    for (size_t i = 0; i < n; ++i) {
        const ChokePeerView& b = before[i];
        const ChokePeerView& a = after[i];
        if (a.optimistic != b.optimistic) {
            actions.push_back({a.peer, ChokeActionKind::kSetOptimistic, a.optimistic});
        }
        if (a.optimistic_turn_taken != b.optimistic_turn_taken) {
            actions.push_back({a.peer, ChokeActionKind::kSetTurnTaken, a.optimistic_turn_taken});
        }
        if (a.am_choking != b.am_choking) {
            actions.push_back({a.peer, ChokeActionKind::kSetChoke, a.am_choking});
        }
    }
    return actions;
}

}  // namespace kv
