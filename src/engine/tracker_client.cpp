#include "engine/tracker_client.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "engine/engine.h"
#include "engine/peer_connect.h"
#include "engine/peer_record.h"
#include "engine/port_mapping.h"
#include "engine/tracker_reply.h"
#include "engine/tracker_url.h"

namespace kv {
namespace {

// What a request's completion needs: the engine for the peers and the follow-up scrape, and
// the tier, which holds a reference while the request is out.
struct TrackerRequest {
    Engine* engine;
    TrackerTier* tier;
};

constexpr uint32_t kBackOffMinShift = 3;  // 8 s
constexpr uint32_t kBackOffMaxShift = 9;  // 512 s
constexpr std::string_view kScrapeNotFound = "HTTP Error 404";

bool HttpSender(Engine& engine, const std::string& url, void* user, HttpCompletion completion) {
    if (engine.network == nullptr) return false;
    return HttpGet(*engine.network, url, user, completion) != nullptr;
}

// Requests whose completion has not run yet.
std::unordered_set<TrackerRequest*> g_outstanding;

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

// The port trackers should tell others to dial: the external port of the router's mapping
// while one exists, else the listening port.
uint16_t AnnouncePort(const Engine& engine) {
    if (const uint16_t mapped = UpnpExternalPort()) return mapped;
    return engine.config.bind_port;
}

// Sends one request for the tier; false (and nothing held) when it could not be started.
bool SendRequest(Engine& engine, TrackerTier& tier, const std::string& url,
                 HttpCompletion completion) {
    auto* request = new TrackerRequest{&engine, &tier};
    ++tier.references;
    g_outstanding.insert(request);
    const TrackerSender send = engine.tracker_sender ? engine.tracker_sender : HttpSender;
    if (send(engine, url, request, completion)) return true;
    g_outstanding.erase(request);
    --tier.references;
    delete request;
    return false;
}

const uint8_t* EmptyBody() {
    static const uint8_t empty = 0;
    return &empty;
}

// A request that got no usable answer: the next URL, and once every URL failed, a longer
// wait before the tier is tried again.
void AnnounceFailed(TrackerTier& tier, std::string message) {
    ++tier.url_position;
    if (tier.url_position >= tier.urls.size()) {
        ++tier.failed_passes;
        tier.url_position = 0;
    }
    const uint32_t shift =
        std::max(kBackOffMinShift, std::min(tier.failed_passes, kBackOffMaxShift));
    tier.interval = uint32_t{1} << shift;
    tier.status = std::move(message);
}

// The URL that answered goes first, so the next announces start with it.
void MoveAnsweringUrlToFront(TrackerTier& tier) {
    if (tier.url_position < tier.urls.size() && tier.url_position > 0) {
        std::rotate(tier.urls.begin(), tier.urls.begin() + tier.url_position,
                    tier.urls.begin() + tier.url_position + 1);
    }
    tier.url_position = 0;
    tier.used_position = 0;
}

void AddReplyPeers(Torrent& t, const TrackerReply& reply) {
    for (const TrackerPeer& peer : reply.peers) {
        const PeerId* id = peer.peer_id ? &*peer.peer_id : nullptr;
        std::optional<std::string_view> host;
        if (!peer.host.empty()) host = peer.host;
        (void)PeerRecordAdd(t, id, host, peer.address, peer.port, PeerSource::kTracker);
    }
}

void AnnounceAnswered(Engine& engine, Torrent& t, TrackerTier& tier, std::string_view body) {
    // The last request of a removed or exiting torrent needs no more than an answer.
    if (body.empty() && tier.last_event == TrackerEvent::kStopped) {
        tier.failing = 0;
        return;
    }
    tier.interval = kTierInitialInterval;
    const TrackerReply reply = ParseTrackerReply(body, engine.peer_id);
    if (reply.kind == TrackerReplyKind::kUndecodable) {
        AnnounceFailed(tier, reply.status);
        return;
    }
    tier.failed_passes = 0;
    if (reply.interval) tier.interval = *reply.interval;
    if (reply.kind == TrackerReplyKind::kOk) {
        const int64_t before = static_cast<int64_t>(t.peer_records.size());
        AddReplyPeers(t, reply);
        // Waiting for the next second would cost a second of every start.
        if ((t.state & kStateRunning) && !(t.state & kStatePaused)) ConnectNewPeers(engine, t);
        if (tier.last_event == TrackerEvent::kCompleted) {
            t.tracker_mode |= kTrackerStartedReported | kTrackerCompletedReported;
        } else if (tier.last_event == TrackerEvent::kStarted) {
            t.tracker_mode |= kTrackerStartedReported;
        }
        tier.status = "working";
        tier.failing = 0;
        tier.many_peers =
            static_cast<int64_t>(t.peer_records.size()) - before > kManyPeersThreshold;
    } else {
        tier.status = reply.status;
    }
    MoveAnsweringUrlToFront(tier);
    if (tier.last_event != TrackerEvent::kStopped && engine.config.scrape_interval > 0 &&
        EngineNow32() - tier.last_scrape >= kRunningScrapeSeconds) {
        Scrape(engine, t, tier);
    }
}

void AnnounceReply(void* user, const char* error, const uint8_t* data, size_t length) {
    auto* request = static_cast<TrackerRequest*>(user);
    g_outstanding.erase(request);
    TrackerTier& tier = *request->tier;
    tier.in_flight = 0;
    if (tier.torrent != nullptr) {
        tier.failing = 1;
        tier.many_peers = 0;
        if (error != nullptr) {
            AnnounceFailed(tier, error);
        } else {
            if (data == nullptr) data = EmptyBody();
            AnnounceAnswered(*request->engine, *tier.torrent, tier,
                             std::string_view(reinterpret_cast<const char*>(data), length));
        }
    }
    delete request;
    TierRelease(&tier);
}

void ScrapeReply(void* user, const char* error, const uint8_t* data, size_t length) {
    auto* request = static_cast<TrackerRequest*>(user);
    g_outstanding.erase(request);
    TrackerTier& tier = *request->tier;
    tier.scrape_state = kScrapeIdle;
    tier.seeds = 0;
    tier.leechers = 0;
    const bool torrent_gone = tier.torrent == nullptr;
    if (!torrent_gone && error != nullptr && kScrapeNotFound == error) {
        tier.scrape_state = kScrapeUnsupported;
    } else if (!torrent_gone && data != nullptr) {
        const ScrapeCounts counts =
            ParseScrapeReply(std::string_view(reinterpret_cast<const char*>(data), length));
        tier.seeds = counts.seeds;
        tier.leechers = counts.leechers;
    }
    delete request;
    TierRelease(&tier);
}

}  // namespace

void TierRelease(TrackerTier* tier) {
    if (--tier->references == 0) delete tier;
}

void TierLetGo::operator()(TrackerTier* tier) const {
    tier->torrent = nullptr;
    TierRelease(tier);
}

TrackerTier& TierAddUrl(Torrent& t, std::string url, TrackerTier* tier) {
    if (tier == nullptr) {
        t.tiers.emplace_back(new TrackerTier);
        tier = t.tiers.back().get();
        tier->torrent = &t;
    }
    tier->urls.push_back(std::move(url));
    return *tier;
}

void TierRemove(Torrent& t, TrackerTier& tier) {
    auto it = std::find_if(t.tiers.begin(), t.tiers.end(),
                           [&](const TierHandle& held) { return held.get() == &tier; });
    if (it == t.tiers.end()) return;
    std::swap(*it, t.tiers.back());
    t.tiers.pop_back();
    t.current_tier = 0;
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

void TrackersRefresh(Torrent& t) {
    const bool running = t.state & kStateRunning;
    for (const auto& tier : t.tiers) {
        tier->last_announce = 0;
        if (!running) tier->last_scrape = 0;
    }
}

TrackerEvent AnnounceEvent(const Torrent& t) {
    if (!(t.state & kStateRunning)) return TrackerEvent::kStopped;
    if (TorrentIsComplete(t) && !(t.tracker_mode & kTrackerCompletedReported)) {
        return TrackerEvent::kCompleted;
    }
    return (t.tracker_mode & kTrackerStartedReported) ? TrackerEvent::kNone
                                                      : TrackerEvent::kStarted;
}

void Announce(Engine& engine, Torrent& t, TrackerTier& tier, TrackerEvent event) {
    if (tier.in_flight) return;
    tier.last_event = event;
    if (tier.urls.empty()) return;
    if (tier.url_position >= tier.urls.size()) tier.url_position = 0;

    AnnounceParams params;
    params.url = tier.urls[tier.url_position];
    tier.used_position = tier.url_position;
    params.info_hash = t.info_hash;
    params.peer_id = engine.peer_id;
    params.port = AnnouncePort(engine);
    params.uploaded = t.uploaded - t.uploaded_at_start;
    params.downloaded = t.downloaded - t.downloaded_at_start;
    const uint64_t total = TorrentTotalSize(t);
    const uint64_t completed = t.picker.completed_bytes();
    params.left = total > completed ? total - completed : 0;
    if (params.left == 0 && !TorrentIsComplete(t)) params.left = kLeftWhileUnverified;
    params.event = event;
    params.reported_address = engine.config.reported_address;

    tier.last_announce = EngineNow32();
    tier.in_flight = 1;
    if (!SendRequest(engine, tier, AnnounceUrl(params), AnnounceReply)) tier.in_flight = 0;
}

void Scrape(Engine& engine, Torrent& t, TrackerTier& tier) {
    if (tier.scrape_state != kScrapeIdle) return;
    tier.last_scrape = EngineNow32();
    if (tier.urls.empty()) return;
    if (tier.url_position >= tier.urls.size()) tier.url_position = 0;
    const std::string url = ScrapeUrl(tier.urls[tier.url_position], t.info_hash);
    if (url.empty()) return;
    tier.scrape_state = kScrapeInFlight;
    if (!SendRequest(engine, tier, url, ScrapeReply)) tier.scrape_state = kScrapeIdle;
}

bool TrackerStopStep(Engine& engine, Torrent& t) {
    bool done = true;
    for (const auto& tier : t.tiers) {
        if (tier->in_flight) {
            done = false;
        } else if (tier->last_event != TrackerEvent::kStopped) {
            Announce(engine, t, *tier, TrackerEvent::kStopped);
            done = false;
        }
    }
    return done;
}

void TrackerRunningStep(Engine& engine, Torrent& t) {
    if (t.tiers.empty()) return;
    TrackerTier& tier = CurrentTier(t);
    if (!tier.in_flight && !UpnpOperationRunning()) {
        const TrackerEvent event = AnnounceEvent(t);
        const uint32_t now = EngineNow32();
        const bool due = (event != tier.last_event && event != TrackerEvent::kNone) ||
                         tier.last_event == TrackerEvent::kStopped || tier.last_announce == 0 ||
                         now - tier.last_announce >= tier.interval;
        if (due) Announce(engine, t, tier, event);
    }
    AdvanceTier(t);
}

void TrackerActivated(Engine& engine, Torrent& t) {
    if (t.tiers.empty() || UpnpOperationRunning()) return;
    // Without a way to send, the per-second step tries once there is one.
    if (!engine.tracker_sender && engine.network == nullptr) return;
    TrackerTier& tier = CurrentTier(t);
    if (!tier.in_flight) Announce(engine, t, tier, AnnounceEvent(t));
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

void TrackerRequestsAbandon(Engine& engine) {
    for (auto it = g_outstanding.begin(); it != g_outstanding.end();) {
        TrackerRequest* request = *it;
        if (request->engine != &engine) {
            ++it;
            continue;
        }
        it = g_outstanding.erase(it);
        request->tier->in_flight = 0;
        if (request->tier->scrape_state == kScrapeInFlight)
            request->tier->scrape_state = kScrapeIdle;
        TierRelease(request->tier);
        delete request;
    }
}

}  // namespace kv
