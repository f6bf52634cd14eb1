/*
 * Fills the front ends' TorrentStatus record from one Torrent. TorrentStatusFill copies identity,
 * state, byte counts and peer counts, derives the time left through TorrentEta and the shown
 * tracker through FillTracker, and walks the pieces for availability only when the flags ask for
 * it. FillTracker first resets every TrackerStatus field, so a reused record carries nothing over
 * from its previous fill.
 */
#include "engine/torrent_status.h"

#include <algorithm>

#include "engine/queue_manager.h"
#include "engine/queue_order.h"
#include "engine/recheck.h"
#include "engine/torrent.h"
#include "engine/torrent_peers.h"

namespace kv {
namespace {

void FillTracker(const Torrent& t, uint32_t now, TrackerStatus& status) {
    status.present = false;
    status.in_flight = false;
    status.failing = false;
    status.text.clear();
    status.next_announce.reset();
    if (t.tiers.empty()) return;
    // Falls back to the first tier when no tier is both not failing and has status text. A tier
    // never answered has empty text, so it is passed over even if it is not failing.
    const TrackerTier* shown = t.tiers.front().get();
    for (const auto& tier : t.tiers) {
        if (!tier->failing && !tier->status.empty()) {
            shown = tier.get();
            break;
        }
    }
    status.present = true;
    status.in_flight = shown->in_flight != 0;
    status.failing = shown->failing != 0;
    status.text = shown->status;
    // Only a Running torrent with no request out gets a countdown; otherwise next_announce stays
    // empty after the reset above.
    if ((t.state & kStateRunning) && !status.in_flight) {
        // Example: interval 1800, last_announce 1000, now 1300 gives elapsed 300 and next_announce
        // 1500. A tier never announced (last_announce 0) or one already overdue shows 0.
        const uint32_t elapsed = now - shown->last_announce;
        status.next_announce =
            shown->last_announce == 0 || elapsed >= shown->interval ? 0 : shown->interval - elapsed;
    }
}

}  // namespace

uint32_t TorrentEta(uint32_t progress, uint64_t wanted, uint64_t completed, uint32_t down_rate) {
    if (progress >= 1000) return kEtaComplete;
    if (down_rate == 0) return kEtaUnknown;
    // Clamped so that completed above wanted gives 0 seconds rather than a wrapped, huge count.
    const uint64_t left = wanted > completed ? wanted - completed : 0;
    // Example: 10,000,000 bytes left at 40,000 bytes per second gives 250 s. The division rounds
    // down, so 99 bytes left at 100 B/s gives 0.
    const uint64_t seconds = left / down_rate;
    // Longer than a century reads as "inf" anyway; the two marks stay marks.
    return seconds < kEtaComplete ? static_cast<uint32_t>(seconds) : kEtaComplete - 1;
}

void TorrentStatusFill(const Torrent& t, uint32_t flags, uint32_t now, TorrentStatus& s) {
    s.serial = t.serial;
    s.name = TorrentName(t);
    s.info_hash = t.info_hash;

    s.state = t.state;
    s.fetching_metadata = !TorrentHasMetadata(t);
    s.finished = TorrentIsFinished(t);
    s.progress = static_cast<uint16_t>(TorrentProgress(t));
    s.check_progress = CheckProgress(t);
    s.error_text = t.error_text;

    s.size = TorrentTotalSize(t);
    s.wanted = TorrentWantedBytes(t);
    s.completed = t.picker.completed_bytes();
    s.downloaded = t.downloaded;
    s.uploaded = t.uploaded;

    const PeerRates rates = PeersRates(t);
    s.down_rate = rates.down;
    s.up_rate = rates.up;
    // A paused or stopped torrent is not on its way anywhere, whatever still trickles in.
    const bool moving = (t.state & kStateRunning) && !(t.state & kStatePaused);
    // A rate of 0 makes TorrentEta return kEtaUnknown, so a stopped torrent that is not finished
    // never shows a countdown even while bytes still arrive.
    s.eta = TorrentEta(s.progress, s.wanted, s.completed, moving ? s.down_rate : 0);
    s.ratio = Ratio(t);

    s.below_seeding_goal =
        (t.state & (kStateRunning | kStateQueued)) && (t.job_flags & kJobBelowSeedingGoal);
    s.bandwidth_priority = t.bandwidth_priority;
    s.queue_number = QueueNumber(t.queue_order);

    const TorrentPeerCountsResult counts = TorrentPeerCounts(t);
    s.connected_seeds = counts.connected_seeds;
    s.connected_peers = counts.connected_others;
    // The larger of the peer records' count and the tracker's scrape count is shown, so either
    // source alone still yields a figure.
    s.total_seeds = std::max(counts.record_seeds, counts.scraped_complete);
    s.total_peers = std::max(counts.record_others, counts.scraped_incomplete);
    s.pending_connections = t.connects_opened;

    // Unlike tracker.failing, which describes the shown tier, this looks only at the first tier
    // and counts a torrent with no tiers as failed.
    s.tracker_failed = t.tiers.empty() ? 1 : (t.tiers.front()->failing != 0);
    FillTracker(t, now, s.tracker);

    // DistributedCopies is the costly walk over every piece, so it runs only with
    // kStatusWithAvailability; otherwise the sentinel tells the front end that no value was
    // computed.
    s.availability =
        (flags & kStatusWithAvailability) ? t.picker.DistributedCopies() : kAvailabilityNotComputed;
}

}  // namespace kv
