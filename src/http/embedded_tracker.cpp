/*
 * Builds the whole HTTP reply text for a tracker request. Answer picks by the target's prefix;
 * Announce parses the query, records or updates the peer in swarms_ and builds a bencoded
 * dictionary, which Reply wraps in a 200 head carrying its Content-Length. TrackerRequestTarget is
 * used before Answer to pull the target out of the request line. MinuteStep counts its calls and
 * has swarms_ expire silent peers on every kTrackerExpireMinutes-th call.
 */
#include "http/embedded_tracker.h"

#include <utility>
#include <vector>

#include "bencode/bvalue.h"
#include "util/ipv4.h"
#include "util/random.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr std::string_view kAnnouncePrefix = "/announce?";

constexpr std::string_view kUnauthorized =
    "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
    "WWW-Authenticate: Basic realm=\"Kavolin\"\r\n\r\n";

std::string Reply(const BValue& dict) {
    const std::string body = BEncode(dict);
    char head[96];
    const size_t n = StrFormat(head, sizeof head,
                               "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: %d\r\n\r\n",
                               static_cast<int>(body.size()));
    // Only the n bytes StrFormat reports are copied from the fixed buffer.
    std::string reply(head, n);
    reply += body;
    return reply;
}

std::string FailureReply(std::string_view reason) {
    BValue dict;
    BMakeDict(dict);
    // A failure is still sent with status 200; its body holds only the reason.
    BSetString(BDictSet(dict, "failure reason"), std::string(reason));
    return Reply(dict);
}

void AppendPeer(BValue& list, const TrackedPeer& p) {
    BValue& entry = BListAppend(list);
    BMakeDict(entry);
    BSetString(BDictSet(entry, "ip"), FormatIPv4(p.address));
    // The peer id is sent as its raw 20 bytes, not as hex.
    BSetString(BDictSet(entry, "peer id"),
               std::string(reinterpret_cast<const char*>(p.peer_id.data()), p.peer_id.size()));
    BSetInt64(BDictSet(entry, "port"), p.port);
}

}  // namespace

std::optional<std::string> TrackerRequestTarget(std::string_view line) {
    std::string_view parts[3];
    size_t found = 0;
    size_t at = 0;
    // Runs of spaces separate the parts, and anything after the third part is ignored: "GET  /a
    // HTTP/1.1 x" gives "/a".
    while (found < 3) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (at == line.size()) break;
        // find gives npos for the last part, and the min turns that into the end of the line.
        const size_t end = std::min(line.find(' ', at), line.size());
        parts[found++] = line.substr(at, end - at);
        at = end;
    }
    // "GET /announce?x HTTP/1.0" gives "/announce?x"; "get" in lower case or a missing version
    // gives nothing.
    if (found < 3 || parts[0] != "GET" || !parts[2].starts_with("HTTP/1.")) return std::nullopt;
    return std::string(parts[1]);
}

std::string EmbeddedTracker::Answer(std::string_view target, uint32_t address, int64_t now) {
    // A target without the prefix, even a bare "/announce", gets the 401 challenge.
    if (!target.starts_with(kAnnouncePrefix)) return std::string(kUnauthorized);
    return Announce(target.substr(kAnnouncePrefix.size()), address, now);
}

std::string EmbeddedTracker::Announce(std::string_view query, uint32_t address, int64_t now) {
    const AnnounceQuery q = ParseAnnounceQuery(query);
    if (q.invalid_event) return FailureReply("invalid event");
    if (!q.info_hash || !q.peer_id) return FailureReply("invalid info hash and/or peer id");

    const uint32_t time = static_cast<uint32_t>(now);
    TrackedTorrent* t = swarms_.Announced(*q.info_hash, time);
    const bool stopped = q.event == TrackerEvent::kStopped;
    // When Announced gives no torrent, no peer is looked up, and only AddPeer below can record
    // one.
    TrackedPeer* peer = t == nullptr ? nullptr : t->FindPeer(address, *q.peer_id);
    // A peer that names no port it can be reached on is answered but never listed; one whose
    // address has used up its room is answered too, without being recorded.
    if (peer == nullptr && !stopped && q.port) {
        peer = swarms_.AddPeer(*q.info_hash, address, *q.peer_id, time);
        // Asked again after AddPeer, so that `t` is the torrent that now holds the new peer.
        t = swarms_.Announced(*q.info_hash, time);
    }
    if (peer != nullptr) {
        peer->last_announce = time;
        peer->left = q.left;
        // An announce without a usable port keeps the port stored earlier.
        if (q.port) peer->port = *q.port;
        peer->last_event = q.event;
    }
    // A stopped announce never counts as a seed; it gets an empty list anyway.
    const bool seed = q.left == 0 && !stopped;

    BValue dict;
    BMakeDict(dict);
    BSetInt64(BDictSet(dict, "interval"), kTrackerInterval);
    BValue& list = BDictSet(dict, "peers");
    BMakeList(list);
    if (!stopped && t != nullptr) {
        std::vector<const TrackedPeer*> candidates;
        candidates.reserve(t->peers.size());
        for (const TrackedPeer& p : t->peers) {
            if (p.last_event == TrackerEvent::kStopped) continue;
            if (seed && p.left == 0) continue;
            candidates.push_back(&p);
        }
        size_t left = candidates.size();
        // A partial Fisher-Yates draw: the picked slot takes the last undrawn candidate, so nobody
        // is drawn twice. With 3 candidates, a pick of index 0 moves index 2 into slot 0 and
        // leaves 2 to draw from.
        for (size_t drawn = 0; drawn < kTrackerMaxReplyPeers && left > 0; ++drawn) {
            const size_t pick = RandomNext() % left;
            AppendPeer(list, *candidates[pick]);
            candidates[pick] = candidates[--left];
        }
    }
    return Reply(dict);
}

void EmbeddedTracker::MinuteStep(int64_t now) {
    // minutes_ is incremented first, so the 20th, 40th, ... calls expire peers.
    if (++minutes_ % kTrackerExpireMinutes != 0) return;
    swarms_.Expire(static_cast<uint32_t>(now), kTrackerInterval);
}

EmbeddedTracker& GlobalEmbeddedTracker() {
    // Never destroyed: the network thread may still answer while the process exits.
    static EmbeddedTracker* tracker = new EmbeddedTracker();
    return *tracker;
}

}  // namespace kv
