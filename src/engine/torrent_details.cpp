/*
 * Copies everything the General pane shows of one torrent, in a single call made under EngineLock:
 * its status with availability, its piece maps, peer counts, limits, the current tracker tier, and
 * the storage and metainfo texts.
 */
#include "engine/torrent_details.h"

#include "engine/piece_rows.h"
#include "engine/torrent.h"
#include "util/paths.h"

namespace kv {

void TorrentDetailsFill(const Torrent& t, uint32_t now, TorrentDetails& d) {
    TorrentStatusFill(t, kStatusWithAvailability, now, d.status);
    PieceHaveMapFill(t, d.have);
    d.availability = t.picker.PieceAvailabilityBytes();
    d.distributed_copies = t.picker.DistributedCopies();

    d.active_time = t.runtime;
    const TorrentPeerCountsResult counts = TorrentPeerCounts(t);
    d.record_seeds = counts.record_seeds;
    d.record_others = counts.record_others;
    d.scraped_seeds = counts.scraped_complete;
    d.scraped_others = counts.scraped_incomplete;
    d.down_limit = t.rate_limiter.download_limit;
    d.up_limit = t.rate_limiter.upload_limit;
    d.hash_fails = t.hash_fails;

    d.tracker_present = !t.tiers.empty();
    // The tracker fields are reset first, so a record reused from another torrent or from an
    // earlier fill keeps no old values when there are no tiers.
    d.tracker_url.clear();
    d.tracker_status.clear();
    d.scrape_state = 0;
    d.scrape_seeds = d.scrape_leechers = 0;
    d.announce_in_flight = false;
    d.next_announce = 0;
    if (d.tracker_present) {
        // A current_tier past the end of the list falls back to tier 0.
        const TrackerTier& tier = *t.tiers[t.current_tier < t.tiers.size() ? t.current_tier : 0];
        // A used_position past the URL list leaves the URL empty.
        if (tier.used_position < tier.urls.size()) d.tracker_url = tier.urls[tier.used_position];
        d.tracker_status = tier.status;
        d.scrape_state = tier.scrape_state;
        d.scrape_seeds = tier.seeds;
        d.scrape_leechers = tier.leechers;
        d.announce_in_flight = tier.in_flight != 0;
        // This is signed 64-bit arithmetic: with a last announce at 1000, an interval of 1800 and
        // now at 3000, the result is -200, meaning overdue.
        d.next_announce = int64_t{tier.last_announce} + tier.interval - int64_t{now};
    }

    const FileStorage& storage = *t.storage;
    // A multi-file torrent shows its folder; a single file shows its full path.
    d.save_as = storage.multi_file() ? storage.base_directory()
                                     : PathJoin(storage.base_directory(), storage.name());
    d.skipped_bytes = t.picker.skipped_bytes();
    d.piece_count = t.piece_count;
    d.piece_length = t.piece_length;
    d.creation_date = t.creation_date;
    d.comment = t.comment ? std::string(*t.comment) : std::string();
}

}  // namespace kv
