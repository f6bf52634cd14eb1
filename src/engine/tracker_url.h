// The announce and scrape URLs sent to trackers. Pure: no engine state, so they can be
// tested and fuzzed on their own.
//
// URLs are built in growable buffers: announce URLs come from .torrent files and may be long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/tracker_event.h"
#include "util/identifiers.h"

namespace kv {

struct AnnounceParams {
    std::string_view url;  // the tier's URL
    InfoHash info_hash{};
    PeerId peer_id{};
    uint16_t port = 0;
    uint64_t uploaded = 0;  // since the torrent last became Running
    uint64_t downloaded = 0;
    uint64_t left = 0;
    TrackerEvent event = TrackerEvent::kNone;
    uint32_t reported_address = 0;  // sent as &ip= when not 0
};

// The tracker text of an event: "", "&event=started", "&event=completed", "&event=stopped".
const char* AnnounceEventText(TrackerEvent event);

// url?info_hash=..&peer_id=..&port=..&uploaded=..&downloaded=..&left=..[&event=..]
// &numwant=200&compact=1&no_peer_id=1[&ip=a.b.c.d]; '&' instead of '?' when the URL already
// has a query; numwant is 0 for stopped.
std::string AnnounceUrl(const AnnounceParams& params);

// The scrape URL of an announce URL: its last path component "announce..." becomes
// "scrape..." and the info hash is appended. Empty when that component does not start with
// "announce" (the tracker cannot be scraped).
std::string ScrapeUrl(std::string_view announce_url, const InfoHash& info_hash);

}  // namespace kv
