/*
 * Runs peer exchange on one connection. PexSecondStep builds the shareable list from the torrent's
 * handshaken connections, PexDiff compares it with what the peer was last told, and PexApply
 * records what went out in the connection's pex_sent. PexOnMessage decodes an incoming message,
 * rate-limits it per connection and passes its added peers to PexIntake, which turns them into
 * records of source PEX. The state of each connection is kept in its pex_* fields: pex_sent,
 * pex_sent_any, pex_last_sent, pex_received and pex_last_received.
 */
#include "peer/pex_extension.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/own_address.h"
#include "engine/peer_record.h"
#include "engine/torrent.h"
#include "net/ip_filter.h"
#include "peer/extension_table.h"
#include "peer/peer_connection.h"
#include "peer/peer_log.h"
#include "util/ipv4.h"

namespace kv {
namespace {

// Caps how many added addresses the log line for a received message lists before it ends with ",
// ...".
constexpr size_t kPexLoggedPeers = 3;

// Flags are ignored, so a change of the seed flag alone is neither added nor dropped.
bool SamePeer(const PexPeer& a, const PexPeer& b) {
    return a.address == b.address && a.port == b.port;
}

bool Contains(const std::vector<PexPeer>& list, const PexPeer& peer) {
    return std::any_of(list.begin(), list.end(),
                       [&](const PexPeer& p) { return SamePeer(p, peer); });
}

// The peers worth telling `to` about: our handshaken connections with a known listening port.
std::vector<PexPeer> Shareable(const Torrent& t, const PeerConnection& to) {
    std::vector<PexPeer> peers;
    for (const PeerConnection* c : t.peers) {
        // Skips the recipient itself, connections still mid-handshake and connections without a
        // record.
        if (c == &to || !c->handshake_completed || c->record == nullptr) continue;
        const PeerRecord& r = *c->record;
        // A peer at the recipient's own address is left out even on another port, so no peer is
        // told about itself.
        if (r.port == kPortUnknown || r.address == 0 || r.address == to.remote_address) continue;
        PexPeer peer{r.address, r.port, 0};
        if (r.is_seed) peer.flags |= kPexFlagSeed;
        // Connections we dialled are marked connectable because the peer listens where we reached
        // it; accepted connections are not.
        if (!c->accepted) peer.flags |= kPexFlagConnectable;
        peers.push_back(peer);
    }
    return peers;
}

}  // namespace

bool PexAllowed(const Torrent& t) {
    return t.metainfo == nullptr || !t.metainfo->is_private;
}

PexMessage PexDiff(const std::vector<PexPeer>& sent, const std::vector<PexPeer>& now) {
    PexMessage message;
    for (const PexPeer& peer : now) {
        // Peers past the cap stay out of sent, so the next diff offers them again.
        if (message.added.size() == kPexMaxPeers) break;
        if (!Contains(sent, peer)) message.added.push_back(peer);
    }
    for (const PexPeer& peer : sent) {
        if (message.dropped.size() == kPexMaxPeers) break;
        // Drops carry no flags. Drops past the cap stay in sent and are dropped in a later round.
        if (!Contains(now, peer)) message.dropped.push_back(PexPeer{peer.address, peer.port, 0});
    }
    return message;
}

void PexApply(std::vector<PexPeer>& sent, const PexMessage& message) {
    // Matches by address and port, so a dropped entry removes the sent entry whatever its flags.
    std::erase_if(sent, [&](const PexPeer& p) { return Contains(message.dropped, p); });
    sent.insert(sent.end(), message.added.begin(), message.added.end());
}

size_t PexIntake(Engine& engine, Torrent& t, const PexMessage& message) {
    if (!PexAllowed(t)) return 0;
    // Counts the existing PEX records once; from_pex then grows with each new record, so the
    // kPexMaxRecords cap also holds within one message.
    size_t from_pex = static_cast<size_t>(
        std::count_if(t.peer_records.begin(), t.peer_records.end(),
                      [](const auto& r) { return r->source == PeerSource::kPex; }));
    size_t made = 0;
    for (const PexPeer& peer : message.added) {
        if (peer.port == 0 || IpFilterIsBlocked(peer.address) ||
            IsOwnListenAddress(engine, peer.address, peer.port)) {
            continue;
        }
        const bool known = std::any_of(t.peer_records.begin(), t.peer_records.end(),
                                       [&](const auto& r) { return r->address == peer.address; });
        // Only an unknown address can make a new record, so only such an address is turned away at
        // the cap. For example, with 200 PEX records a known address still reaches PeerRecordAdd.
        if (!known && from_pex >= kPexMaxRecords) continue;
        // PeerRecordAdd refuses what nobody can be reached at (not unicast, port 0).
        if (PeerRecordAdd(t, nullptr, std::nullopt, peer.address, peer.port, PeerSource::kPex) ==
                nullptr ||
            known) {
            // A known address goes through PeerRecordAdd too, but it never counts toward from_pex
            // or made.
            continue;
        }
        ++from_pex;
        ++made;
    }
    return made;
}

bool PexOnMessage(PeerConnection& peer, std::span<const uint8_t> payload) {
    const std::optional<PexMessage> message = DecodePexMessage(payload);
    if (!message) return false;
    // A connection with no torrent yet accepts the message without using it.
    if (peer.torrent == nullptr) return true;
    const uint32_t now = EngineNow32();
    // Unsigned subtraction keeps the check right when the 32-bit clock wraps. A message inside the
    // window is still decoded and reported as valid, just not used.
    if (peer.pex_received && now - peer.pex_last_received < kPexMinReceiveSeconds) return true;
    peer.pex_received = true;
    peer.pex_last_received = now;
    const size_t made = PexIntake(peer.engine(), *peer.torrent, *message);
    // The first few added addresses say where a swarm's peers come from.
    std::string first;
    for (size_t i = 0; i < message->added.size() && i < kPexLoggedPeers; ++i) {
        first += i == 0 ? " (" : ", ";
        first +=
            FormatIPv4(message->added[i].address) + ":" + std::to_string(message->added[i].port);
    }
    // Example: 5 added gives " (a:p, b:p, c:p, ...)", 2 added gives " (a:p, b:p)", and none adds
    // nothing.
    if (!first.empty()) first += message->added.size() > kPexLoggedPeers ? ", ...)" : ")";
    peer.Log(kLogConnection, "Got PEX: %d added%s, %d dropped, %d new",
             static_cast<int>(message->added.size()), first.c_str(),
             static_cast<int>(message->dropped.size()), static_cast<int>(made));
    return true;
}

void PexSecondStep(PeerConnection& peer, uint32_t now) {
    // Nothing goes out while the peer's ut_pex id is 0, that is, before it announced the
    // extension.
    if (peer.torrent == nullptr || peer.PeerExtensionId(kExtensionPex) == 0) return;
    if (!PexAllowed(*peer.torrent)) return;
    // Example: a message sent at 100 means nothing happens at 159, and the next diff is built at
    // 160.
    if (peer.pex_sent_any && now - peer.pex_last_sent < kPexSendSeconds) return;
    const PexMessage message = PexDiff(peer.pex_sent, Shareable(*peer.torrent, peer));
    // Looked at once a minute; the first message goes out even when empty: it tells the peer
    // we exchange.
    const bool first = !peer.pex_sent_any;
    peer.pex_sent_any = true;
    peer.pex_last_sent = now;
    // A later round with no change sends nothing, yet the 60-second wait still restarts.
    if (!first && message.added.empty() && message.dropped.empty()) return;
    // pex_sent is updated before sending, so the next diff is taken against what this message
    // carried.
    PexApply(peer.pex_sent, message);
    peer.Log(kLogConnection, "Send PEX: %d added, %d dropped",
             static_cast<int>(message.added.size()), static_cast<int>(message.dropped.size()));
    peer.SendExtension(kExtensionPex, EncodePexMessage(message));
}

}  // namespace kv
