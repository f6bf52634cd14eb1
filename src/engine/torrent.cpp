/*
 * Builds torrents from parsed metainfo and reads display values from them. TorrentCreate allocates
 * a torrent, and TorrentInit sets defaults, tracker tiers and a process-wide serial.
 * TorrentSetMetainfo then moves the metainfo's layout, piece data and hash into the torrent, its
 * file storage and its picker. Progress, peer counts and log names are computed from the finished
 * torrent.
 */
#include "engine/torrent.h"

#include <algorithm>
#include <atomic>

#include "engine/file_priorities.h"
#include "engine/torrent_peers.h"
#include "engine/tracker_client.h"
#include "settings/engine_config.h"

namespace kv {
namespace {

// Counts up from 1 across every thread; fetch_add hands each caller a distinct serial.
uint64_t NextTorrentSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Negative settings become 0, so -5 gives 0 and 7 gives 7.
uint32_t NonNegative(int32_t value) {
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

// Lowercase hex of the first four hash bytes, high nibble first: bytes 0x1A 0x2B 0x3C 0x4D give
// "1a2b3c4d".
std::string InfoHashPrefix(const InfoHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
        text += kDigits[hash[i] >> 4];
        text += kDigits[hash[i] & 0xF];
    }
    return text;
}

// The hash prefix is added only when the name is shared, so such torrents stay apart in the log.
std::string TorrentLogName(const Torrent& t) {
    if (!t.name_shared) return TorrentName(t);
    return TorrentName(t) + " #" + InfoHashPrefix(t.info_hash);
}

void TorrentSetMetainfo(Torrent& t, std::unique_ptr<Metainfo> metainfo) {
    FileStorageLayout layout;
    layout.name = metainfo->name;
    layout.multi_file = metainfo->multi_file;
    layout.piece_length = metainfo->piece_length;
    for (const MetainfoFile& file : metainfo->files)
        layout.files.push_back({file.path, {}, file.size});
    t.storage = std::make_unique<FileStorage>(layout);
    t.piece_length = metainfo->piece_length;
    t.piece_count = metainfo->piece_count;
    t.block_size = kEngineBlockSize;
    t.piece_digests = metainfo->pieces;
    t.creation_date = metainfo->creation_date;
    t.comment = metainfo->comment;
    t.info_hash = metainfo->info_hash;
    t.torrent_path = metainfo->torrent_path;
    // The picker is sized first, and file priorities are then applied from the table of the
    // storage made above; the result of applying them is ignored.
    t.picker.PickerInit(t.piece_length, t.piece_count, metainfo->total_size);
    (void)t.picker.ApplyFilePriorities(FilePriorityTable(*t.storage), t.storage->multi_file(),
                                       true);
    t.metainfo = std::move(metainfo);
}

void TorrentInit(Torrent& t, std::unique_ptr<Metainfo> metainfo, const EngineConfig& config) {
    t.bandwidth_priority = 1;
    t.queue_order = -1;
    t.job_flags = kJobDataUnchanged | kJobBelowSeedingGoal;
    t.wanted_seed_time = NonNegative(config.seed_time);
    t.wanted_ratio = NonNegative(config.seed_ratio);
    // Each url list becomes one tier chain: TierAddUrl gets back the tier the previous url
    // returned, starting from null for each list.
    for (const auto& urls : metainfo->tiers) {
        TrackerTier* tier = nullptr;
        for (const std::string& url : urls)
            tier = &TierAddUrl(t, url, tier);
    }
    t.serial = NextTorrentSerial();
    TorrentSetMetainfo(t, std::move(metainfo));
}

std::unique_ptr<Torrent> TorrentCreate(std::unique_ptr<Metainfo> metainfo,
                                       const EngineConfig& config) {
    auto t = std::make_unique<Torrent>();
    TorrentInit(*t, std::move(metainfo), config);
    return t;
}

// Gives tenths of a percent, rounded to nearest, and shows 1000 only when every piece that is not
// skipped is had. For example, 999,600 of 1,000,000 wanted bytes rounds to 1000, so the piece
// check below decides between 999 and 1000.
uint32_t TorrentProgress(const Torrent& t) {
    if (!TorrentHasMetadata(t)) return 0;  // no pieces yet, and none had
    const uint64_t wanted = TorrentWantedBytes(t);
    if (wanted > 0) {
        // 128-bit so that completed x 1000 cannot wrap for any size.
        const unsigned __int128 scaled =
            static_cast<unsigned __int128>(t.picker.completed_bytes()) * 1000 + wanted / 2;
        const unsigned __int128 p = scaled / wanted;
        if (p < 1000) return static_cast<uint32_t>(p);
    }
    // Skipped pieces are capped at the piece count so that the subtraction cannot wrap.
    const uint32_t wanted_pieces =
        t.piece_count - std::min(t.piece_count, t.picker.skipped_pieces());
    return t.picker.pieces_had() >= wanted_pieces ? 1000 : 999;
}

TorrentPeerCountsResult TorrentPeerCounts(const Torrent& t) {
    TorrentPeerCountsResult counts;
    const ConnectedPeerCounts connected = PeersCount(t);
    counts.connected_seeds = connected.seeds;
    counts.connected_others = connected.others;
    for (const auto& record : t.peer_records) {
        if (record->is_seed) {
            ++counts.record_seeds;
        } else {
            ++counts.record_others;
        }
    }
    // Scrape figures take the largest seed and leecher counts of any tier, not their sum.
    for (const auto& tier : t.tiers) {
        counts.scraped_complete = std::max<uint32_t>(counts.scraped_complete, tier->seeds);
        counts.scraped_incomplete = std::max<uint32_t>(counts.scraped_incomplete, tier->leechers);
    }
    return counts;
}

}  // namespace kv
