/*
 * Keeps each torrent's list of known peer addresses. PeerRecordAdd finds a record by address or by
 * case-insensitive host name and refreshes it, or appends a new one; once kMaxPeerRecords is
 * reached it first evicts the idle record seen longest ago. TorrentAddPeer builds on it to mark a
 * record as added by hand and due for dialling. PeerRecordResolve starts a reverse look-up tagged
 * with a fresh id. The answer callback scans every torrent of the engine for the pending record
 * with that id, so a record removed meanwhile by PeerRecordRemoveAt simply goes unanswered.
 */
#include "engine/peer_record.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "net/connection_limits.h"
#include "net/network_thread.h"
#include "util/ipv4.h"

namespace kv {
namespace {

// True only for a record whose name is known and equals `name` ignoring ASCII case. The lengths
// are compared first because strncasecmp over name.size() bytes alone would also accept a longer
// host_name that starts with `name`.
bool SameHostName(const PeerRecord& record, std::string_view name) {
    return record.host_lookup == HostLookup::kKnown && record.host_name.size() == name.size() &&
           strncasecmp(record.host_name.data(), name.data(), name.size()) == 0;
}

// Returns the first record in list order that matches either the address (ignored when 0) or the
// host name. A record that matches by name therefore wins over a later record that matches by
// address.
PeerRecord* FindRecord(Torrent& t, std::optional<std::string_view> host, uint32_t address) {
    for (const auto& record : t.peer_records) {
        if (address != 0 && record->address == address) return record.get();
        if (host && SameHostName(*record, *host)) return record.get();
    }
    return nullptr;
}

// Makes room for one more record: forgets the one seen longest ago among those that nothing
// refers to. False when every record is in use.
bool ForgetOldestIdle(Torrent& t) {
    // `oldest` equal to size() means no candidate has been found yet. A record with a connection,
    // with blocks referring to it, or added by hand is never chosen. Among equal last_seen values,
    // the earliest record in the list is kept.
    size_t oldest = t.peer_records.size();
    for (size_t i = 0; i < t.peer_records.size(); ++i) {
        const PeerRecord& r = *t.peer_records[i];
        if (r.connection != nullptr || r.block_references != 0 || r.by_hand) continue;
        if (oldest == t.peer_records.size() || r.last_seen < t.peer_records[oldest]->last_seen) {
            oldest = i;
        }
    }
    if (oldest == t.peer_records.size()) return false;
    PeerRecordRemoveAt(t, oldest);
    return true;
}

void ReverseLookupAnswered(void* user, uintptr_t extra, ErrorCode error, const std::string& name,
                           uint32_t /*address*/) {
    // `user` is the Engine and `extra` is the lookup_id given in PeerRecordResolve. Only a record
    // still pending with that id takes the answer, and the scan stops at the first one. An answer
    // whose record is gone changes nothing.
    Engine& engine = *static_cast<Engine*>(user);
    const uint64_t id = extra;
    for (const auto& t : engine.torrents) {
        for (const auto& record : t->peer_records) {
            if (record->lookup_id != id || record->host_lookup != HostLookup::kPending) continue;
            // An error or an empty name marks the look-up failed, so PeerRecordResolve never asks
            // again for this record.
            if (error == kErrSuccess && !name.empty()) {
                record->host_name = name;
                record->host_lookup = HostLookup::kKnown;
            } else {
                record->host_lookup = HostLookup::kFailed;
            }
            return;
        }
    }
}

}  // namespace

std::string_view PeerSourceName(PeerSource source) {
    switch (source) {
        case PeerSource::kTracker:
            return "Tracker";
        case PeerSource::kPex:
            return "PEX";
        case PeerSource::kIncoming:
            return "Incoming";
        case PeerSource::kManual:
            return "Manual";
        case PeerSource::kMagnet:
            return "Magnet";
        case PeerSource::kResume:
            return "Resume";
    }
    return {};
}

PeerRecord* PeerRecordAdd(Torrent& t, const PeerId* peer_id, std::optional<std::string_view> host,
                          uint32_t address, int64_t port, PeerSource source) {
    // Nobody listens at these (multicast, broadcast, 0.0.0.0/8); 0 with a host name is a
    // record that only knows the name.
    if (port == 0 || port > 65535 || port < -1) return nullptr;
    // Port -1 passed the check above and means the port is not known.
    if (address == 0 ? !host || host->empty() : !IsUnicastIPv4(address)) return nullptr;
    const uint32_t now = EngineNow32();

    if (PeerRecord* found = FindRecord(t, host, address)) {
        if (peer_id != nullptr) {
            found->peer_id = *peer_id;
            found->has_peer_id = 1;
        }
        if (port != -1) found->port = static_cast<uint16_t>(port);
        // Reported again: three more tries.
        if (found->attempts > 2) found->attempts = static_cast<uint16_t>(found->attempts - 3);
        // Only a record restored from the resume file adopts the new source; for example, a
        // tracker record reported again through PEX stays kTracker.
        if (found->source == PeerSource::kResume) found->source = source;
        found->last_seen = now;
        return found;
    }

    // At the limit, one idle record is forgotten first. If every record is in use, nothing is
    // added and null comes back.
    if (t.peer_records.size() >= kMaxPeerRecords && !ForgetOldestIdle(t)) return nullptr;
    auto record = std::make_unique<PeerRecord>();
    if (peer_id != nullptr) {
        record->peer_id = *peer_id;
        record->has_peer_id = 1;
    }
    record->address = address;
    if (host && !host->empty()) {
        record->host_name = std::string(*host);
        record->host_lookup = HostLookup::kKnown;
    }
    // Port -1 becomes kPortUnknown, which is never dialled.
    record->port = port == -1 ? kPortUnknown : static_cast<uint16_t>(port);
    record->source = source;
    record->last_seen = now;
    t.peer_records.push_back(std::move(record));
    return t.peer_records.back().get();
}

bool TorrentAddPeer(Torrent& t, uint32_t address, uint16_t port, PeerSource source) {
    if (!PeerAddressDialable(address, port)) return false;
    PeerRecord* record = PeerRecordAdd(t, nullptr, std::nullopt, address, port, source);
    if (record == nullptr) return false;
    record->by_hand = 1;
    // Set again here because PeerRecordAdd keeps an existing record's source unless it came from
    // the resume file.
    record->source = source;
    if (record->connection == nullptr) {
        // Asked for now: dialled at the next connect step, whatever happened to it before.
        record->attempts = 0;
        // last_attempt is backdated by exactly kHandPeerRetrySeconds, which is
        // HandPeerRetryDelay(0), so the delay for zero attempts has already run out.
        record->last_attempt = EngineNow32() - kHandPeerRetrySeconds;
    }
    return true;
}

void PeerRecordRemoveAt(Torrent& t, size_t index) {
    // A pending reverse look-up finds no record with its id and is dropped.
    std::swap(t.peer_records[index], t.peer_records.back());
    t.peer_records.pop_back();
}

void PeerRecordResolve(Engine& engine, PeerRecord& record) {
    if (record.host_lookup != HostLookup::kNone || !engine.config.resolve_peerips) return;
    // A name-only record (address 0) has nothing to look up.
    if (engine.network == nullptr || record.address == 0) return;
    // One counter for the whole process that starts ids at 1, so two records or engines never
    // share an id while it runs.
    static uint64_t next_lookup_id = 0;
    record.lookup_id = ++next_lookup_id;
    record.host_lookup = HostLookup::kPending;
    engine.network->resolver().LookUpReverse(record.address, &engine, record.lookup_id,
                                             ReverseLookupAnswered);
}

}  // namespace kv
