// The parameters of one announce to the embedded tracker, read from the query string of
// "GET /announce?...".
//
// The query is split at '&'; a piece without '=' is skipped, and each value is URL-unescaped
// before it is looked at. Names compare exactly. Only what the tracker keeps is read: the
// info hash and the peer id (each taken only when it unescapes to exactly 20 bytes; a later
// valid value replaces an earlier one), the port, "left" and the event. Everything else
// ("uploaded", "downloaded", "ip", "compact", ...) is ignored: peers are recorded under the
// address their connection came from, and every reply has the same form.
//
// Pure and re-entrant: text in, values out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/tracker_event.h"
#include "util/identifiers.h"

namespace kv {

struct AnnounceQuery {
    std::optional<InfoHash> info_hash;
    std::optional<PeerId> peer_id;
    // The port the peer listens on; nothing when the parameter is missing or names no port
    // a peer could be dialled on (0, above 65535, not a number).
    std::optional<uint16_t> port;
    int64_t left = 0;  // a missing or unreadable "left" counts as 0
    TrackerEvent event = TrackerEvent::kNone;
    // An "event" other than started, completed, stopped or empty: the announce fails.
    bool invalid_event = false;
};

AnnounceQuery ParseAnnounceQuery(std::string_view query);

}  // namespace kv
