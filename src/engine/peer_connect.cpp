#include "engine/peer_connect.h"

#include <algorithm>
#include <vector>

#include "engine/engine.h"
#include "engine/own_address.h"
#include "net/ip_filter.h"
#include "peer/peer_connection.h"
#include "util/random.h"

namespace kv {
namespace {

// An idle tier whose last reply brought many new peers is asked again soon once this long
// has passed since its last announce.
constexpr uint32_t kEarlyAnnounceAge = 20;

bool IsCandidate(const PeerRecord& r, uint32_t now, bool complete) {
    if (r.connection != nullptr || r.port == kPortUnknown || r.banned) return false;
    if (r.by_hand) {
        return now - r.last_attempt >= HandPeerRetryDelay(r.attempts) && !(complete && r.is_seed);
    }
    if (r.attempts >= kMaxAttempts) return false;
    if (now - r.last_attempt < kAttemptBackOff[r.attempts]) return false;
    return !(complete && r.is_seed);
}

// The torrent has run out of addresses: maybe ask the tracker again soon.
void MaybeAnnounceEarly(Torrent& t, uint32_t r, uint32_t now) {
    if (t.tiers.empty() || t.current_tier >= t.tiers.size()) return;
    TrackerTier& tier = *t.tiers[t.current_tier];
    if (tier.in_flight || !tier.many_peers || now - tier.last_announce < kEarlyAnnounceAge) {
        return;
    }
    if (((r >> 16) & 0xFF) >= 32) return;
    tier.many_peers = 0;
    tier.interval = ((r >> 24) % 8) * 10;
}

// A peer the torrent has heard of and never tried to reach.
bool HasUntriedCandidate(const Torrent& t) {
    const uint32_t now = EngineNow32();
    const bool complete = TorrentIsComplete(t);
    return std::any_of(t.peer_records.begin(), t.peer_records.end(), [&](const auto& record) {
        return record->attempts == 0 && IsCandidate(*record, now, complete);
    });
}

}  // namespace

ConnectionLimits EngineConnectionLimits(const Engine& engine) {
    const EngineConfig& c = engine.config;
    return {c.conns_globally, c.conns_per_torrent, c.conns_per_torrent_connect,
            c.new_connection_allowance};
}

void ConnectStep(Engine& engine, Torrent& t) {
    const uint32_t r = RandomNext();
    // The draw spreads the retries over the seconds; peers never tried (a tracker's new
    // answer, a torrent that starts) are dialled now, or a start would sit idle for seconds
    // on a coin.
    const bool untried = HasUntriedCandidate(t);
    if (!untried && (r & 0xFF) >= 128) return;
    const int32_t budget =
        OutgoingConnectionBudget(GlobalConnectionCounters(), static_cast<int32_t>(t.peers.size()),
                                 EngineConnectionLimits(engine));
    int32_t wanted = static_cast<int32_t>((r >> 8) % 8);
    if (untried) wanted = std::max(wanted, 1);
    const int32_t n = std::min(budget, wanted);
    if (n <= 0) return;
    const int32_t left = ConnectPeers(engine, t, n);
    if (left >= 2) MaybeAnnounceEarly(t, r, EngineNow32());
}

void ConnectNewPeers(Engine& engine, Torrent& t) {
    if (!HasUntriedCandidate(t)) return;
    const int32_t budget =
        OutgoingConnectionBudget(GlobalConnectionCounters(), static_cast<int32_t>(t.peers.size()),
                                 EngineConnectionLimits(engine));
    const int32_t n = std::min(budget, kMaxConnectsPerStep);
    if (n > 0) (void)ConnectPeers(engine, t, n);
}

int32_t ConnectPeers(Engine& engine, Torrent& t, int32_t n) {
    if (engine.network == nullptr) return n;
    const uint32_t now = EngineNow32();
    const bool complete = TorrentIsComplete(t);
    std::vector<PeerRecord*> candidates;
    for (const auto& record : t.peer_records) {
        if (IsCandidate(*record, now, complete)) candidates.push_back(record.get());
    }
    while (!candidates.empty() && n > 0) {
        const size_t pick = RandomNext() % candidates.size();
        PeerRecord& record = *candidates[pick];
        candidates[pick] = candidates.back();
        candidates.pop_back();
        if (IpFilterIsBlocked(record.address)) continue;
        if (IsOwnListenAddress(engine, record.address, record.port)) {
            // Ourselves, as a tracker lists us: never a candidate again.
            record.attempts = std::max<uint16_t>(record.attempts, kMaxAttempts);
            continue;
        }
        if (record.attempts < UINT16_MAX) ++record.attempts;
        record.last_attempt = now;
        // A record that knows only a host name, or an address nobody can be reached at, is
        // never dialled: the attempt counts as failed.
        if (!PeerAddressDialable(record.address, record.port)) continue;
        auto* connection = new PeerConnection(*engine.network, engine);
        connection->Register();
        connection->StartOutgoing(t, record);
        --n;
    }
    return n;
}

void PeerRecordsExpire(Torrent& t, int64_t now) {
    for (size_t i = t.peer_records.size(); i-- > 0;) {
        const PeerRecord& r = *t.peer_records[i];
        // A live connection points at its record, so it stays while connected too.
        if (r.block_references != 0 || r.connection != nullptr || r.by_hand) continue;
        if (now - int64_t{r.last_seen} > kRecordExpireSeconds) PeerRecordRemoveAt(t, i);
    }
}

}  // namespace kv
