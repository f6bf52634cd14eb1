#include "engine/tracker_client.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/port_mapping.h"

namespace kv {
namespace {

bool TorrentHasUrl(const Torrent& t, const std::string& url) {
    for (const auto& tier : t.tiers) {
        if (std::find(tier->urls.begin(), tier->urls.end(), url) != tier->urls.end()) return true;
    }
    return false;
}

TrackerTier& CurrentTier(Torrent& t) {
    if (t.current_tier >= t.tiers.size()) t.current_tier = 0;
    return *t.tiers[t.current_tier];
}

void AdvanceTier(Torrent& t) {
    t.current_tier = (t.current_tier + 1) % static_cast<uint32_t>(t.tiers.size());
}

}  // namespace

TrackerTier& TierAddUrl(Torrent& t, std::string url, TrackerTier* tier) {
    if (tier == nullptr) {
        t.tiers.push_back(std::make_unique<TrackerTier>());
        tier = t.tiers.back().get();
    }
    tier->urls.push_back(std::move(url));
    return *tier;
}

void TrackersMerge(Torrent& into, const Torrent& from) {
    for (const auto& source : from.tiers) {
        TrackerTier* added = nullptr;
        for (const std::string& url : source->urls) {
            if (TorrentHasUrl(into, url)) continue;
            added = &TierAddUrl(into, url, added);
        }
    }
}

uint8_t AnnounceEvent(const Torrent& t) {
    if (!(t.state & kStateRunning)) return kEventStopped;
    if (TorrentIsComplete(t) && !(t.tracker_mode & kTrackerCompletedReported)) {
        return kEventCompleted;
    }
    return (t.tracker_mode & kTrackerStartedReported) ? kEventNone : kEventStarted;
}

void Announce(Engine& engine, Torrent& t, TrackerTier& tier, uint8_t event) {
    (void)engine;
    (void)t;
    if (tier.in_flight) return;
    tier.last_event = event;
    tier.used_position = tier.url_position;
    tier.last_announce = EngineNow32();
}

void Scrape(Engine& engine, Torrent& t, TrackerTier& tier) {
    (void)engine;
    (void)t;
    if (tier.scrape_state != 0) return;
    tier.last_scrape = EngineNow32();
}

bool TrackerStopStep(Engine& engine, Torrent& t) {
    bool done = true;
    for (const auto& tier : t.tiers) {
        if (tier->in_flight) {
            done = false;
        } else if (tier->last_event != kEventStopped) {
            Announce(engine, t, *tier, kEventStopped);
            done = false;
        }
    }
    return done;
}

void TrackerRunningStep(Engine& engine, Torrent& t) {
    if (t.tiers.empty()) return;
    TrackerTier& tier = CurrentTier(t);
    if (!tier.in_flight && !UpnpOperationRunning()) {
        const uint8_t event = AnnounceEvent(t);
        const uint32_t now = EngineNow32();
        const bool due = (event != tier.last_event && event != kEventNone) ||
                         tier.last_event == kEventStopped || tier.last_announce == 0 ||
                         now - tier.last_announce >= tier.interval;
        if (due) Announce(engine, t, tier, event);
    }
    AdvanceTier(t);
}

void TrackerStoppedStep(Engine& engine, Torrent& t) {
    if (t.tiers.empty()) return;
    (void)TrackerStopStep(engine, t);
    const int32_t interval = engine.config.scrape_interval;
    if (interval <= 0) return;
    TrackerTier& tier = CurrentTier(t);
    if (EngineNow32() - tier.last_scrape >= static_cast<uint32_t>(interval)) {
        Scrape(engine, t, tier);
    }
    AdvanceTier(t);
}

}  // namespace kv
