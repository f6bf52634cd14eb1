/*
 * Drives a torrent's tracker tiers: the per-second steps pick a tier, Announce or Scrape builds a
 * request and hands it to the HTTP or UDP sender, and the matching completion updates the tier's
 * interval, status, failing flag and scrape counts and passes peers to the torrent. Each request
 * out is a heap TrackerRequest kept in g_outstanding that holds one reference on its tier, so a
 * tier let go by its torrent lives until its completions run; those completions see tier.torrent
 * null and only release. TrackerRequestsAbandon empties the set for an engine going away.
 */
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

// The back-off wait is 1 << shift seconds, with the shift being the tier's failed passes clamped
// to 3..9.
constexpr uint32_t kBackOffMinShift = 3;  // 8 s
constexpr uint32_t kBackOffMaxShift = 9;  // 512 s
constexpr std::string_view kScrapeNotFound = "HTTP Error 404";

// False when there is no network or HttpGet started no request, so SendRequest undoes its hold.
bool HttpSender(Engine& engine, const std::string& url, void* user, HttpCompletion completion) {
    if (engine.network == nullptr) return false;
    return HttpGet(*engine.network, url, user, completion) != nullptr;
}

bool UdpSender(Engine& engine, const UdpTrackerRequest& request, void* user,
               UdpTrackerCompletion completion) {
    if (engine.network == nullptr) return false;
    // UdpTrackerSend gives no result here, so with a network the send always counts as started.
    UdpTrackerSend(*engine.network, request, user, completion);
    return true;
}

// Announces ask for as many peers as an HTTP announce does, none with stopped.
constexpr int32_t kNumWant = 200;

// Requests whose completion has not run yet.
std::unordered_set<TrackerRequest*> g_outstanding;

bool TorrentHasUrl(const Torrent& t, const std::string& url) {
    for (const auto& tier : t.tiers) {
        if (std::find(tier->urls.begin(), tier->urls.end(), url) != tier->urls.end()) return true;
    }
    return false;
}

TrackerTier& CurrentTier(Torrent& t) {
    // An index past the end, since the tier list can shrink, restarts at the first tier. Callers
    // ensure at least one tier exists.
    if (t.current_tier >= t.tiers.size()) t.current_tier = 0;
    return *t.tiers[t.current_tier];
}

void AdvanceTier(Torrent& t) {
    // Round robin over the tiers. It is only called with at least one tier, because the modulo
    // needs a non-zero count.
    t.current_tier = (t.current_tier + 1) % static_cast<uint32_t>(t.tiers.size());
}

// The port trackers should tell others to dial: the external port of the router's mapping
// while one exists, else the listening port.
uint16_t AnnouncePort(const Engine& engine) {
    // A zero result means no mapping, and the configured bind port is used instead.
    if (const uint16_t mapped = UpnpExternalPort()) return mapped;
    return engine.config.bind_port;
}

// Sends one request for the tier through `send`; false (and nothing held) when it could not
// be started.
template <typename Send>
bool SendRequest(Engine& engine, TrackerTier& tier, Send send) {
    // The reference and the set entry are taken before the send so the completion always finds
    // them. A refused send undoes both in reverse and frees the request, leaving the tier as it
    // was.
    auto* request = new TrackerRequest{&engine, &tier};
    ++tier.references;
    g_outstanding.insert(request);
    if (send(request)) return true;
    g_outstanding.erase(request);
    --tier.references;
    delete request;
    return false;
}

bool SendHttp(Engine& engine, TrackerTier& tier, const std::string& url,
              HttpCompletion completion) {
    // An engine-supplied sender, when set, replaces the network HTTP client.
    const TrackerSender send = engine.tracker_sender ? engine.tracker_sender : HttpSender;
    return SendRequest(engine, tier, [&](TrackerRequest* request) {
        return send(engine, url, request, completion);
    });
}

bool SendUdp(Engine& engine, TrackerTier& tier, const UdpTrackerRequest& udp,
             UdpTrackerCompletion completion) {
    const UdpTrackerSender send = engine.udp_tracker_sender ? engine.udp_tracker_sender : UdpSender;
    return SendRequest(engine, tier, [&](TrackerRequest* request) {
        return send(engine, udp, request, completion);
    });
}

// The UDP form of an announce: the same numbers as the HTTP query's.
UdpTrackerRequest UdpAnnounceOf(const AnnounceParams& params) {
    UdpTrackerRequest udp;
    udp.url = std::string(params.url);
    udp.action = UdpAction::kAnnounce;
    udp.fields.info_hash = params.info_hash;
    udp.fields.peer_id = params.peer_id;
    udp.fields.downloaded = params.downloaded;
    udp.fields.left = params.left;
    udp.fields.uploaded = params.uploaded;
    udp.fields.event = params.event;
    udp.fields.address = params.reported_address;
    // Asks for no peers with stopped and kNumWant peers otherwise, matching the HTTP announce.
    udp.fields.num_want = params.event == TrackerEvent::kStopped ? 0 : kNumWant;
    udp.fields.port = params.port;
    return udp;
}

// The request's part of a reply: it is out of the outstanding set and hands over its tier,
// whose reference the caller releases.
TrackerTier& TakeRequest(void* user, Engine** engine) {
    // Every completion starts here, so each request is freed exactly once and leaves g_outstanding
    // before its tier is touched.
    auto* request = static_cast<TrackerRequest*>(user);
    g_outstanding.erase(request);
    TrackerTier& tier = *request->tier;
    *engine = request->engine;
    delete request;
    return tier;
}

// Gives a non-null pointer for a reply with no body, so the string_view built from it with length
// 0 is valid.
const uint8_t* EmptyBody() {
    static const uint8_t empty = 0;
    return &empty;
}

// A request that got no usable answer: the next URL, and once every URL failed, a longer
// wait before the tier is tried again.
void AnnounceFailed(TrackerTier& tier, std::string message) {
    // Example with two URLs: the first failure moves to URL 1, and the second wraps back to 0 and
    // counts one failed pass.
    ++tier.url_position;
    if (tier.url_position >= tier.urls.size()) {
        ++tier.failed_passes;
        tier.url_position = 0;
    }
    // Example: 0 to 3 failed passes give shift 3 (8 s), 5 gives 32 s, and 12 is capped at 9 (512
    // s).
    const uint32_t shift =
        std::max(kBackOffMinShift, std::min(tier.failed_passes, kBackOffMaxShift));
    tier.interval = uint32_t{1} << shift;
    tier.status = std::move(message);
}

// The URL that answered goes first, so the next announces start with it.
void MoveAnsweringUrlToFront(TrackerTier& tier) {
    // Rotates the URL at url_position to the front and shifts the earlier ones back by one. For
    // example, [a, b, c] with position 2 becomes [c, a, b].
    if (tier.url_position < tier.urls.size() && tier.url_position > 0) {
        std::rotate(tier.urls.begin(), tier.urls.begin() + tier.url_position,
                    tier.urls.begin() + tier.url_position + 1);
    }
    tier.url_position = 0;
    tier.used_position = 0;
}

void AddReplyPeers(Torrent& t, const TrackerReply& reply) {
    for (const TrackerPeer& peer : reply.peers) {
        // An empty host is passed as absent. PeerRecordAdd's result is ignored, so a refused peer
        // does not stop the rest of the list.
        const PeerId* id = peer.peer_id ? &*peer.peer_id : nullptr;
        std::optional<std::string_view> host;
        if (!peer.host.empty()) host = peer.host;
        (void)PeerRecordAdd(t, id, host, peer.address, peer.port, PeerSource::kTracker);
    }
}

// A reply that came: the same steps whether it came over HTTP or UDP.
void ReplyAnswered(Engine& engine, Torrent& t, TrackerTier& tier, const TrackerReply& reply) {
    // Reset first so that a reply without an interval leaves the initial one; an undecodable reply
    // then overwrites it with the back-off.
    tier.interval = kTierInitialInterval;
    if (reply.kind == TrackerReplyKind::kUndecodable) {
        AnnounceFailed(tier, reply.status);
        return;
    }
    tier.failed_passes = 0;
    if (reply.interval) tier.interval = *reply.interval;
    if (reply.kind == TrackerReplyKind::kOk) {
        // The record count before the peers are added lets many_peers measure only the records
        // this reply added.
        const int64_t before = static_cast<int64_t>(t.peer_records.size());
        AddReplyPeers(t, reply);
        // Waiting for the next second would cost a second of every start.
        if ((t.state & kStateRunning) && !(t.state & kStatePaused)) ConnectNewPeers(engine, t);
        // The acknowledged event is the last one sent on this tier. Completed also marks started,
        // so AnnounceEvent never goes back to started afterwards.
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
        // A tracker's refusal records its text but leaves failing at 1, as set by
        // AnnounceReplyStarts. Its URL still moves to the front below.
        tier.status = reply.status;
    }
    MoveAnsweringUrlToFront(tier);
    // A scrape follows a successful or refused announce at most once per kRunningScrapeSeconds
    // (300 s) and never after stopped. A tier never scraped (last_scrape 0) qualifies at once.
    if (tier.last_event != TrackerEvent::kStopped && engine.config.scrape_interval > 0 &&
        EngineNow32() - tier.last_scrape >= kRunningScrapeSeconds) {
        Scrape(engine, t, tier);
    }
}

void AnnounceAnswered(Engine& engine, Torrent& t, TrackerTier& tier, std::string_view body) {
    // The last request of a removed or exiting torrent needs no more than an answer.
    if (body.empty() && tier.last_event == TrackerEvent::kStopped) {
        tier.failing = 0;
        return;
    }
    ReplyAnswered(engine, t, tier, ParseTrackerReply(body, engine.peer_id));
}

// The common start of an announce's completion: false when the tier's torrent is gone and
// nothing is left to do.
bool AnnounceReplyStarts(TrackerTier& tier) {
    // in_flight is cleared even for a torrent that is gone. failing is set pessimistically and
    // only cleared by an ok reply or the stopped shortcut, so every other outcome leaves the tier
    // failing.
    tier.in_flight = 0;
    if (tier.torrent == nullptr) return false;
    tier.failing = 1;
    tier.many_peers = 0;
    return true;
}

void AnnounceReply(void* user, const char* error, const uint8_t* data, size_t length) {
    Engine* engine = nullptr;
    TrackerTier& tier = TakeRequest(user, &engine);
    if (AnnounceReplyStarts(tier)) {
        if (error != nullptr) {
            AnnounceFailed(tier, error);
        } else {
            if (data == nullptr) data = EmptyBody();
            AnnounceAnswered(*engine, *tier.torrent, tier,
                             std::string_view(reinterpret_cast<const char*>(data), length));
        }
    }
    // Released last, because the tier was updated while this request's reference still kept it
    // alive. The release may delete a tier its torrent already let go of.
    TierRelease(&tier);
}

void UdpAnnounceReply(void* user, const UdpTrackerResult& result) {
    Engine* engine = nullptr;
    TrackerTier& tier = TakeRequest(user, &engine);
    if (AnnounceReplyStarts(tier)) {
        if (!result.error.empty()) {
            AnnounceFailed(tier, result.error);
        } else {
            ReplyAnswered(*engine, *tier.torrent, tier, UdpTrackerReply(result.reply));
        }
    }
    TierRelease(&tier);
}

void UdpScrapeReply(void* user, const UdpTrackerResult& result) {
    Engine* engine = nullptr;
    TrackerTier& tier = TakeRequest(user, &engine);
    tier.scrape_state = kScrapeIdle;
    // An error or a vanished torrent yields zero counts, so stale numbers are never kept.
    const ScrapeCounts counts = tier.torrent != nullptr && result.error.empty()
                                    ? UdpScrapeCounts(result.reply)
                                    : ScrapeCounts{};
    tier.seeds = counts.seeds;
    tier.leechers = counts.leechers;
    TierRelease(&tier);
}

void ScrapeReply(void* user, const char* error, const uint8_t* data, size_t length) {
    Engine* engine = nullptr;
    TrackerTier& tier = TakeRequest(user, &engine);
    tier.scrape_state = kScrapeIdle;
    tier.seeds = 0;
    tier.leechers = 0;
    const bool torrent_gone = tier.torrent == nullptr;
    // kScrapeUnsupported is not kScrapeIdle, so Scrape never sends for this tier again. Any other
    // error only zeroes the counts.
    if (!torrent_gone && error != nullptr && kScrapeNotFound == error) {
        tier.scrape_state = kScrapeUnsupported;
    } else if (!torrent_gone && data != nullptr) {
        const ScrapeCounts counts =
            ParseScrapeReply(std::string_view(reinterpret_cast<const char*>(data), length));
        tier.seeds = counts.seeds;
        tier.leechers = counts.leechers;
    }
    TierRelease(&tier);
}

}  // namespace

// A tier's count covers the torrent's handle plus each request out. The last release, from either
// side, deletes it.
void TierRelease(TrackerTier* tier) {
    if (--tier->references == 0) delete tier;
}

void TierLetGo::operator()(TrackerTier* tier) const {
    // Clearing the back pointer first tells any pending completion that the torrent is gone before
    // the handle's reference drops.
    tier->torrent = nullptr;
    TierRelease(tier);
}

TrackerTier& TierAddUrl(Torrent& t, std::string url, TrackerTier* tier) {
    if (tier == nullptr) {
        t.tiers.emplace_back(new TrackerTier);
        tier = t.tiers.back().get();
        // The back pointer lets completions reach the torrent and is cleared by TierLetGo when the
        // torrent lets go.
        tier->torrent = &t;
    }
    tier->urls.push_back(std::move(url));
    return *tier;
}

void TierRemove(Torrent& t, TrackerTier& tier) {
    auto it = std::find_if(t.tiers.begin(), t.tiers.end(),
                           [&](const TierHandle& held) { return held.get() == &tier; });
    if (it == t.tiers.end()) return;
    // Swap-and-pop does not keep the tier order. current_tier is reset because the index may now
    // name a different tier or lie past the end.
    std::swap(*it, t.tiers.back());
    t.tiers.pop_back();
    t.current_tier = 0;
}

void TrackersMerge(Torrent& into, const Torrent& from) {
    for (const auto& source : from.tiers) {
        // added starts null for each source tier, so the first new URL opens a new tier and the
        // later ones join it. A source tier whose URLs all exist adds nothing, and a URL repeated
        // in the source is skipped because into already holds it.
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
        // A last_announce of 0 makes TrackerRunningStep treat the tier as due at its next turn.
        tier->last_announce = 0;
        // Only a torrent that is not Running has its scrape time reset, which makes
        // TrackerStoppedStep scrape it at its next turn.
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
    // The event is recorded even for a tier with no URLs, so TrackerStopStep sees such a tier as
    // stopped and can finish.
    tier.last_event = event;
    if (tier.urls.empty()) return;
    if (tier.url_position >= tier.urls.size()) tier.url_position = 0;

    AnnounceParams params;
    params.url = tier.urls[tier.url_position];
    tier.used_position = tier.url_position;
    params.info_hash = t.info_hash;
    params.peer_id = engine.peer_id;
    params.port = AnnouncePort(engine);
    // Counts since the torrent was started, not all-time totals.
    params.uploaded = t.uploaded - t.uploaded_at_start;
    params.downloaded = t.downloaded - t.downloaded_at_start;
    const uint64_t total = TorrentTotalSize(t);
    const uint64_t completed = t.picker.completed_bytes();
    params.left = total > completed ? total - completed : 0;
    // A left of 0 is reported only once the torrent is complete; until then kLeftWhileUnverified
    // (16384) is sent.
    if (params.left == 0 && !TorrentIsComplete(t)) params.left = kLeftWhileUnverified;
    params.event = event;
    params.reported_address = engine.config.reported_address;

    // Set before sending, so a send that cannot start still waits a full interval before the next
    // try.
    tier.last_announce = EngineNow32();
    tier.in_flight = 1;
    const bool sent = IsUdpTrackerUrl(params.url)
                          ? SendUdp(engine, tier, UdpAnnounceOf(params), UdpAnnounceReply)
                          : SendHttp(engine, tier, AnnounceUrl(params), AnnounceReply);
    if (!sent) tier.in_flight = 0;
}

void Scrape(Engine& engine, Torrent& t, TrackerTier& tier) {
    if (tier.scrape_state != kScrapeIdle) return;
    // Stamped before the URL checks, so a tier that cannot be scraped still counts the attempt and
    // waits out the interval.
    tier.last_scrape = EngineNow32();
    if (tier.urls.empty()) return;
    if (tier.url_position >= tier.urls.size()) tier.url_position = 0;
    const std::string& announce_url = tier.urls[tier.url_position];
    bool sent;
    if (IsUdpTrackerUrl(announce_url)) {
        // Every UDP tracker answers scrapes at the same address.
        UdpTrackerRequest udp;
        udp.url = announce_url;
        udp.action = UdpAction::kScrape;
        udp.fields.info_hash = t.info_hash;
        tier.scrape_state = kScrapeInFlight;
        sent = SendUdp(engine, tier, udp, UdpScrapeReply);
    } else {
        const std::string url = ScrapeUrl(announce_url, t.info_hash);
        // An empty result sends nothing and leaves scrape_state idle; only the stamp above records
        // the attempt.
        if (url.empty()) return;
        tier.scrape_state = kScrapeInFlight;
        sent = SendHttp(engine, tier, url, ScrapeReply);
    }
    if (!sent) tier.scrape_state = kScrapeIdle;
}

bool TrackerStopStep(Engine& engine, Torrent& t) {
    // A tier with a request out keeps the result false until its completion clears in_flight.
    // Example: two idle tiers, one whose last event was started and one already stopped: stopped
    // is sent to the first, so the result is false; once that reply is handled the result becomes
    // true.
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
    // Announces wait while a UPnP operation runs, since AnnouncePort reads the router mapping; the
    // tier still advances.
    if (!tier.in_flight && !UpnpOperationRunning()) {
        const TrackerEvent event = AnnounceEvent(t);
        const uint32_t now = EngineNow32();
        // Example: interval 1800 with the last announce at 1000 is not due at 2799 and is due at
        // 2800. A new event such as completed, or a restart after stopped, makes it due at once.
        const bool due = (event != tier.last_event && event != TrackerEvent::kNone) ||
                         tier.last_event == TrackerEvent::kStopped || tier.last_announce == 0 ||
                         now - tier.last_announce >= tier.interval;
        if (due) Announce(engine, t, tier, event);
    }
    // The current tier moves on each second whether or not it announced, so with three tiers each
    // tier is examined every third second.
    AdvanceTier(t);
}

void TrackerActivated(Engine& engine, Torrent& t) {
    if (t.tiers.empty() || UpnpOperationRunning()) return;
    // Without a way to send, the per-second step tries once there is one.
    if (!engine.tracker_sender && !engine.udp_tracker_sender && engine.network == nullptr) return;
    TrackerTier& tier = CurrentTier(t);
    if (!tier.in_flight) Announce(engine, t, tier, AnnounceEvent(t));
}

void TrackerStoppedStep(Engine& engine, Torrent& t) {
    if (t.tiers.empty()) return;
    (void)TrackerStopStep(engine, t);
    const int32_t interval = engine.config.scrape_interval;
    if (interval <= 0) return;
    TrackerTier& tier = CurrentTier(t);
    // Unsigned subtraction of engine seconds; a tier never scraped (last_scrape 0) is scraped at
    // its first turn.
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
        // Both flags are cleared because the tier may outlive this engine's requests through its
        // torrent handle, and a stale in_flight or kScrapeInFlight would block every later
        // announce or scrape.
        request->tier->in_flight = 0;
        if (request->tier->scrape_state == kScrapeInFlight)
            request->tier->scrape_state = kScrapeIdle;
        TierRelease(request->tier);
        delete request;
    }
}

}  // namespace kv
