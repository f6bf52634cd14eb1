// The tracker client: a torrent's tiers, the event each announce carries, the announce and
// scrape requests with their replies, and the per-second steps that decide when a tier is
// announced to or scraped.
//
// A tier's URLs may be http://, https:// (both through the HTTP client) or udp:// (the UDP
// tracker client); a UDP answer goes through the same steps as an HTTP reply, its error
// answer standing for a failure reason, and every UDP tracker can be scraped.
//
// A reply that succeeds makes its URL the tier's first; a failed one moves on to the tier's
// next URL and, once every URL failed, backs off (8 s doubling up to 512 s). Peers from a
// reply go through PeerRecordAdd and, for a Running torrent, are dialled in the same pass. Every
// failure only sets the tier's status and failing flag.
//
// Threads: EngineLock held; the replies arrive on the network thread. Times are engine
// seconds in 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/http_client.h"
#include "http/tracker_event.h"

namespace kv {

struct Engine;
struct Torrent;
struct TrackerTier;

// Seconds between scrapes of a Running torrent's tier (after its successful announces).
inline constexpr uint32_t kRunningScrapeSeconds = 300;
// A reply that adds more than this many records marks the tier as having many peers.
inline constexpr int64_t kManyPeersThreshold = 24;
// The "left" reported while every byte is counted but not every piece is verified.
inline constexpr uint64_t kLeftWhileUnverified = 16384;

// Appends the URL to `tier`, or to a new tier appended to the torrent when tier is null.
TrackerTier& TierAddUrl(Torrent& t, std::string url, TrackerTier* tier);

// Takes the tier out of the torrent (the last tier fills its place), lets go of it and makes
// the first tier the current one.
void TierRemove(Torrent& t, TrackerTier& tier);

// Adds to `into` the URLs of `from` that occur in no tier of `into` (exact comparison), one
// new tier per source tier, in order.
void TrackersMerge(Torrent& into, const Torrent& from);

// "Update Tracker": every tier announces at its next turn; a torrent that is not Running is
// also scraped again.
void TrackersRefresh(Torrent& t);

// The event of the next announce: stopped when not Running; completed for a complete
// torrent whose completion the trackers have not acknowledged; otherwise started until that
// was acknowledged, then none.
TrackerEvent AnnounceEvent(const Torrent& t);

// Sends the announce of `event` for the tier's current URL (nothing while one is in flight).
void Announce(Engine& engine, Torrent& t, TrackerTier& tier, TrackerEvent event);
// Sends a scrape for the tier's current URL when no scrape is in flight and the tracker has
// not refused scraping; a URL that cannot be scraped only counts as an attempt.
void Scrape(Engine& engine, Torrent& t, TrackerTier& tier);

// Sends stopped to every idle tier that has not had it. True when every tier is idle and
// its last event is stopped.
bool TrackerStopStep(Engine& engine, Torrent& t);

// A torrent was just activated: its current tier is asked at once, not at the next second,
// so that the first peers arrive one round trip to the tracker after the start.
void TrackerActivated(Engine& engine, Torrent& t);

// Per second for a Running torrent (also while Paused): announce to the current tier when
// it is due, then move on to the next tier.
void TrackerRunningStep(Engine& engine, Torrent& t);
// Per second for a torrent that is not Running: stop announces, and with scraping on scrape
// the current tier when its last scrape is old enough, then move on to the next tier.
void TrackerStoppedStep(Engine& engine, Torrent& t);

// Forgets the engine's requests that are still out, dropping their holds on their tiers. Only
// for an engine that goes away after its network thread stopped: no completion may run later.
void TrackerRequestsAbandon(Engine& engine);

}  // namespace kv
