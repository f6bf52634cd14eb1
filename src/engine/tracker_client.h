// The tracker client's engine side: a torrent's tiers, the event each announce carries, and
// the per-second steps that decide when a tier is announced to or scraped.
//
// The HTTP requests themselves (the announce and scrape URLs, the replies, URL rotation and
// back-off) arrive with the HTTP client. Until then Announce and Scrape record what they
// would have sent (event, time) without sending anything, so a tier is never in flight.
//
// Threads: EngineLock held. Times are engine seconds in 32 bits.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct Engine;
struct Torrent;
struct TrackerTier;

// Appends the URL to `tier`, or to a new tier appended to the torrent when tier is null.
TrackerTier& TierAddUrl(Torrent& t, std::string url, TrackerTier* tier);

// Adds to `into` the URLs of `from` that occur in no tier of `into` (exact comparison), one
// new tier per source tier, in order.
void TrackersMerge(Torrent& into, const Torrent& from);

// The event of the next announce: stopped when not Running; completed for a complete
// torrent whose completion the trackers have not acknowledged; otherwise started until that
// was acknowledged, then none.
uint8_t AnnounceEvent(const Torrent& t);

void Announce(Engine& engine, Torrent& t, TrackerTier& tier, uint8_t event);
void Scrape(Engine& engine, Torrent& t, TrackerTier& tier);

// Sends stopped to every idle tier that has not had it. True when every tier is idle and
// its last event is stopped.
bool TrackerStopStep(Engine& engine, Torrent& t);

// Per second for a Running torrent (also while Paused): announce to the current tier when
// it is due, then move on to the next tier.
void TrackerRunningStep(Engine& engine, Torrent& t);
// Per second for a torrent that is not Running: stop announces, and with scraping on scrape
// the current tier when its last scrape is old enough, then move on to the next tier.
void TrackerStoppedStep(Engine& engine, Torrent& t);

}  // namespace kv
