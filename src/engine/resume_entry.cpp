/*
 * Converts a torrent's persistent state to and from one bencoded resume dictionary.
 * ResumeBuildEntry writes counters, limits, flags, file priorities, trackers, partly written
 * pieces, recent peers and the have bitfield. ResumeApplyEntry first checks the info hash and the
 * data path, then reads the values back, clamping or defaulting any that are missing or out of
 * range, and returns how the torrent should start. ResumeDataPathAllowed and ResumeKeyAllowed vet
 * paths read from the file. Peer and block records are packed little-endian by PutLe and read back
 * by GetLe.
 */
#include "engine/resume_entry.h"
#include "engine/magnet_torrent.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/file_priorities.h"
#include "engine/torrent.h"
#include "engine/tracker_client.h"
#include "settings/engine_config.h"
#include "util/url_check.h"

namespace kv {
namespace {

// Owns every block restored from the file: no connection belongs to it, so blame for a
// failed piece and its block references touch nobody real.
PeerRecord& RestoredBlockOwner() {
    // A function-local static: one record, created on first use, shared by every restored block of
    // every torrent.
    static PeerRecord placeholder;
    return placeholder;
}

void PutLe(std::string& out, uint64_t value, int bytes) {
    // Least significant byte first: port 6881 (0x1AE1) with 2 bytes appends 0xE1, then 0x1A.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetLe(std::string_view in, size_t at, int bytes) {
    // There is no bounds check here; each caller first makes sure the bytes are present.
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
    return value;
}

int32_t StartedValue(uint8_t state) {
    // Queued takes precedence, so a queued torrent that is also running is written as
    // kResumeStart.
    if (state & kStateQueued) return kResumeStart;
    // A forced start still waiting for its check is a forced start too.
    if (state & (kStateRunning | kStateStartAfterCheck)) return kResumeForceStart;
    return kResumeStopped;
}

// Clamps to the uint32_t range: -5 becomes 0 and 5000000000 becomes 4294967295.
uint32_t ClampU32(int64_t value) {
    if (value < 0) return 0;
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

uint64_t NonNegative64(int64_t value) {
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// Components of a '/'-separated path, empty ones included.
template <typename F>
bool AllComponents(std::string_view path, F&& ok) {
    // Stops at the first part `ok` rejects. For example, "a//b/" is offered as "a", "", "b" and
    // "", in that order.
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!ok(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string_view WithoutTrailingSlashes(std::string_view path) {
    // At least one character is kept, so "/" stays "/" and "dir//" becomes "dir".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

void BuildPeers(const Torrent& t, uint32_t now, BValue& slot) {
    std::string peers;
    for (const auto& record : t.peer_records) {
        // Records without a known port or address cannot be reconnected and are not written.
        if (record->port == kPortUnknown || record->address == 0) continue;
        const int64_t age = int64_t{now} - record->last_seen;
        // A connected peer is written whatever its age; an unconnected one only while younger than
        // kResumePeerMaxAge.
        if (record->connection == nullptr && age >= kResumePeerMaxAge) continue;
        // Six bytes per peer: a 4-byte address, then a 2-byte port.
        PutLe(peers, record->address, 4);
        PutLe(peers, record->port, 2);
    }
    BSetString(slot, std::move(peers));
}

void BuildBlocks(const Torrent& t, BValue& slot) {
    BMakeList(slot);
    for (const PartialPiece& record : t.picker.partials()) {
        if (record.unwritten == record.blocks) continue;  // nothing of it on disk yet
        std::string element;
        PutLe(element, record.piece.value, 4);
        // A 4-byte piece index followed by one bit per block, rounded up to whole bytes: 10 blocks
        // need 2 bytes, 6 bytes in all.
        element.resize(4 + (record.blocks + 7) / 8, '\0');
        for (uint32_t j = 0; j < record.blocks; ++j) {
            if (record.block_states[j] & kBlockWritten) element[4 + j / 8] |= char(1 << (j % 8));
        }
        BSetString(BListAppend(slot), std::move(element));
    }
}

void BuildTrackers(const Torrent& t, BValue& slot) {
    BMakeList(slot);
    for (const auto& tier : t.tiers) {
        // A tier with one URL is written as a bare string and any other as a nested list;
        // ApplyTrackers reads both forms.
        if (tier->urls.size() == 1) {
            BSetString(BListAppend(slot), tier->urls.front());
            continue;
        }
        BValue& urls = BListAppend(slot);
        BMakeList(urls);
        for (const std::string& url : tier->urls)
            BSetString(BListAppend(urls), url);
    }
}

void ApplyPeers(Torrent& t, const std::string& peers, uint32_t now) {
    // A length that is not a multiple of 6 drops the whole list, so no partial record is read.
    if (peers.size() % 6 != 0) return;
    for (size_t at = 0; at < peers.size(); at += 6) {
        const uint32_t address = static_cast<uint32_t>(GetLe(peers, at, 4));
        const uint16_t port = static_cast<uint16_t>(GetLe(peers, at + 4, 2));
        PeerRecord* record =
            PeerRecordAdd(t, nullptr, std::nullopt, address, port, PeerSource::kResume);
        // last_seen is set kResumePeerRestoredAge back, stopping at 0 so the unsigned subtraction
        // cannot wrap; a null record is skipped.
        if (record) record->last_seen = now - std::min(now, kResumePeerRestoredAge);
    }
}

bool UsableTrackerUrl(const BValue& url) {
    return url.IsString() && UrlUsable(url.string());
}

// A URL that could not go into a request (a CR or LF would put headers on the wire) is left
// out, as a value of the wrong kind is.
void ApplyTrackers(Torrent& t, const BValue& list) {
    // The torrent's existing tiers are replaced, not merged.
    t.tiers.clear();
    t.current_tier = 0;
    for (const BValue& element : list.list()) {
        if (UsableTrackerUrl(element)) {
            TierAddUrl(t, element.string(), nullptr);
        } else if (element.IsList()) {
            TrackerTier* tier = nullptr;
            for (const BValue& url : element.list()) {
                // The first usable URL of a nested list is added with nullptr, and each later one
                // with the tier that call returned, building up one tier.
                if (UsableTrackerUrl(url)) tier = &TierAddUrl(t, url.string(), tier);
            }
        }
    }
}

void ApplyBlocks(Torrent& t, const BValue& list) {
    for (const BValue& element : list.list()) {
        // Needs the 4-byte index plus at least one bitmap byte; shorter elements and non-strings
        // are skipped.
        if (!element.IsString() || element.string().size() <= 4) continue;
        const std::string_view bytes = element.string();
        const uint32_t piece = static_cast<uint32_t>(GetLe(bytes, 0, 4));
        const auto bits =
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, bytes.size() - 4);
        (void)t.picker.RestorePartial(PieceIndex(piece), bits, RestoredBlockOwner());
    }
}

}  // namespace

bool ResumeDataPathAllowed(std::string_view path, bool multi_file) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    // Empty paths, embedded NULs and any ".." component are rejected.
    if (!AllComponents(path, [](std::string_view part) { return part != ".."; })) return false;
    if (multi_file) return true;
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // For a single-file torrent the last component names the file and must not be empty or ".", so
    // "dir/" fails here while passing for a multi-file one.
    return !name.empty() && name != ".";
}

bool ResumeKeyAllowed(std::string_view key, const std::vector<std::string>& folders) {
    if (key.empty() || key.find('\0') != std::string_view::npos) return false;
    // A "." or ".." component anywhere fails this first test.
    if (!AllComponents(key, [](std::string_view part) { return part != "." && part != ".."; })) {
        // "./name" is how a copy in the working directory is named.
        if (!(key.starts_with("./") && key.find('/', 2) == std::string_view::npos &&
              key.size() > 2 && key.substr(2) != "." && key.substr(2) != "..")) {
            return false;
        }
    }
    const size_t slash = key.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    if (name.empty()) return false;
    std::string_view parent = slash == std::string_view::npos ? std::string_view(".")
                              : slash == 0                    ? std::string_view("/")
                                                              : key.substr(0, slash);
    // The key's parent must equal one of `folders` after trailing slashes are trimmed, an empty
    // folder meaning ".". For example, "/data/x.torrent" passes with folder "/data/", while
    // "x.torrent" needs folder "" or ".".
    for (const std::string& folder : folders) {
        const std::string_view f =
            folder.empty() ? std::string_view(".") : WithoutTrailingSlashes(folder);
        if (f == parent) return true;
    }
    return false;
}

// With `final` true, DataChecked alone marks the entry valid; otherwise kJobDataUnchanged is
// needed as well.
BValue ResumeBuildEntry(const Torrent& t, bool final, uint32_t now) {
    BValue entry;
    BMakeDict(entry);
    const FileStorage& storage = *t.storage;
    // The raw hash bytes, which ResumeApplyEntry compares before it reads anything else.
    BSetString(BDictSet(entry, "info"),
               std::string(reinterpret_cast<const char*>(t.info_hash.data()), t.info_hash.size()));
    if (!TorrentHasMetadata(t)) {
        // No files yet: the folder they will go to, and the link that names the torrent
        // (older builds find no .torrent copy for the key and skip the entry).
        BSetString(BDictSet(entry, "path"), t.magnet_save_folder);
        BSetString(BDictSet(entry, "magnet"), TorrentMagnetText(t));
    } else {
        // A multi-file torrent, or one with no files, stores its base directory, and a single-file
        // torrent the full path of its file; ResumeDataPathAllowed makes the same split on
        // reading.
        BSetString(BDictSet(entry, "path"), storage.multi_file() || storage.file_count() == 0
                                                ? storage.base_directory()
                                                : storage.FullPath(0));
    }
    BSetInt64(BDictSet(entry, "uploaded"), static_cast<int64_t>(t.uploaded));
    BSetInt64(BDictSet(entry, "downloaded"), static_cast<int64_t>(t.downloaded));
    BSetInt(BDictSet(entry, "started"), StartedValue(t.state));
    // The user's pause outlives a restart. Written only while paused, so a file without the key
    // (and an older program reading this one) sees a torrent that is not paused.
    if (t.state & kStatePaused) BSetInt(BDictSet(entry, "paused"), 1);

    std::string prio;
    for (const TorrentFile& file : storage.files()) {
        const uint8_t in_part_file = file.in_part_file.load(std::memory_order_relaxed) ? 1 : 0;
        // One byte per file: bit 7 marks the part file and the low 4 bits hold the priority, so
        // priority 2 in the part file gives 130.
        prio.push_back(static_cast<char>(in_part_file * 128 +
                                         (file.priority.load(std::memory_order_relaxed) & 15)));
    }
    BSetString(BDictSet(entry, "prio"), std::move(prio));

    const bool valid =
        (t.state & kStateDataChecked) && (final || (t.job_flags & kJobDataUnchanged));
    BSetInt(BDictSet(entry, "valid"), valid ? 1 : 0);
    BSetInt(BDictSet(entry, "trackermode"), t.tracker_mode);
    BSetInt(BDictSet(entry, "moved"), (t.job_flags & kJobCompletionHandled) ? 1 : 0);
    BSetInt(BDictSet(entry, "prio2"), t.bandwidth_priority);
    BSetInt64(BDictSet(entry, "upspeed"), t.rate_limiter.upload_limit);
    BSetInt64(BDictSet(entry, "downspeed"), t.rate_limiter.download_limit);
    BSetInt64(BDictSet(entry, "runtime"), t.runtime);
    BSetInt64(BDictSet(entry, "seedtime"), t.seed_time);
    BSetInt(BDictSet(entry, "superseed"), (t.job_flags & kJobSuperSeeding) ? 1 : 0);
    BSetInt(BDictSet(entry, "order"), t.queue_order);
    BSetInt64(BDictSet(entry, "wanted_seedtime"), t.wanted_seed_time);
    BSetInt64(BDictSet(entry, "wanted_ratio"), t.wanted_ratio);
    BuildTrackers(t, BDictSet(entry, "trackers"));
    BSetInt64(BDictSet(entry, "blocksize"), t.block_size);
    BuildBlocks(t, BDictSet(entry, "blocks"));
    // The same `now` is the reference for the peer ages BuildPeers checks.
    BSetInt64(BDictSet(entry, "time"), now);
    BuildPeers(t, now, BDictSet(entry, "peers"));
    // ResumeApplyEntry reads piece i from bit i % 8 of byte i / 8.
    const std::span<const uint8_t> have = t.picker.have().Bytes();
    BSetString(BDictSet(entry, "have"),
               std::string(reinterpret_cast<const char*>(have.data()), have.size()));
    return entry;
}

int32_t ResumeApplyEntry(Torrent& t, const BValue& entry, const EngineConfig& config,
                         uint32_t now) {
    const std::string* info = BDictGetStringN(entry, "info", t.info_hash.size());
    // On a mismatch or a missing hash, kResumeStopped is returned before any field of the torrent
    // is changed.
    if (!info || std::memcmp(info->data(), t.info_hash.data(), t.info_hash.size()) != 0) {
        return kResumeStopped;
    }
    const std::string* path = BDictGetString(entry, "path");
    if (!path || !ResumeDataPathAllowed(*path, t.storage->multi_file())) return kResumeStopped;

    // Reached only after the path has passed ResumeDataPathAllowed.
    t.storage->SetDataPath(*path);
    t.uploaded = NonNegative64(BDictGetInt64(entry, "uploaded", 0));
    t.downloaded = NonNegative64(BDictGetInt64(entry, "downloaded", 0));
    // Only the two reported bits are kept from the stored mode.
    t.tracker_mode = static_cast<uint8_t>(BDictGetInt64(entry, "trackermode", 0) &
                                          (kTrackerStartedReported | kTrackerCompletedReported));
    auto set_job_flag = [&t](uint8_t flag, bool on) {
        t.job_flags = static_cast<uint8_t>(on ? (t.job_flags | flag) : (t.job_flags & ~flag));
    };
    set_job_flag(kJobCompletionHandled, BDictGetInt64(entry, "moved", 0) != 0);
    const int64_t prio2 = BDictGetInt64(entry, "prio2", 1);
    // A missing key, or any value outside 0..2, gives 1.
    t.bandwidth_priority = prio2 >= 0 && prio2 <= 2 ? static_cast<uint8_t>(prio2) : 1;
    t.rate_limiter.upload_limit = ClampU32(BDictGetInt64(entry, "upspeed", 0));
    t.rate_limiter.download_limit = ClampU32(BDictGetInt64(entry, "downspeed", 0));
    t.runtime = ClampU32(BDictGetInt64(entry, "runtime", 0));
    t.seed_time = ClampU32(BDictGetInt64(entry, "seedtime", 0));
    set_job_flag(kJobSuperSeeding, BDictGetInt64(entry, "superseed", 0) != 0);
    // A missing order gives -1, which QueueRenumber sorts last.
    t.queue_order = BDictGetInt(entry, "order", -1);
    // A missing goal falls back to the configured default, not to 0.
    t.wanted_seed_time = ClampU32(BDictGetInt64(entry, "wanted_seedtime", config.seed_time));
    t.wanted_ratio = ClampU32(BDictGetInt64(entry, "wanted_ratio", config.seed_ratio));
    if (const std::string* prio = BDictGetStringN(entry, "prio", t.storage->file_count())) {
        std::vector<TorrentFile>& files = t.storage->files();
        for (size_t i = 0; i < files.size(); ++i) {
            const uint8_t byte = static_cast<uint8_t>((*prio)[i]);
            files[i].priority.store(byte & 15, std::memory_order_relaxed);
            // The split mirrors ResumeBuildEntry's packing; bits 4 to 6 are ignored.
            files[i].in_part_file.store(byte >= 128, std::memory_order_relaxed);
        }
    }

    if (const std::string* peers = BDictGetString(entry, "peers")) ApplyPeers(t, *peers, now);

    if (const std::string* have = BDictGetStringN(entry, "have", (t.piece_count + 7) / 8)) {
        // Bits past the last piece are ignored: MarkHad refuses them.
        for (uint32_t i = 0; i < t.piece_count; ++i) {
            if ((static_cast<uint8_t>((*have)[i / 8]) >> (i % 8)) & 1)
                (void)t.picker.MarkHad(PieceIndex(i));
        }
        // valid counts only when the have field was read, and it sets both flags together.
        if (BDictGetInt64(entry, "valid", 0) == 1) {
            t.state |= kStateDataChecked;
            t.job_flags |= kJobDataUnchanged;
        }
    }

    if (const BValue* trackers = BDictGetList(entry, "trackers")) ApplyTrackers(t, *trackers);
    // Peers (and this program) refuse any other request size, and 0 would divide by zero.
    if (BDictGetInt64(entry, "blocksize", kEngineBlockSize) == kEngineBlockSize) {
        t.block_size = kEngineBlockSize;
    }
    if (const BValue* blocks = BDictGetList(entry, "blocks")) ApplyBlocks(t, *blocks);
    (void)t.picker.ApplyFilePriorities(FilePriorityTable(*t.storage), t.storage->multi_file(),
                                       true);

    // Any stored value other than the two start kinds, a missing key included, means stopped.
    const int64_t started = BDictGetInt64(entry, "started", kResumeStopped);
    return started == kResumeForceStart || started == kResumeStart ? static_cast<int32_t>(started)
                                                                   : kResumeStopped;
}

bool ResumeEntryPaused(const BValue& entry) {
    // Only an exact 1 counts as paused; a missing key reads as 0.
    return BDictGetInt64(entry, "paused", 0) == 1;
}

}  // namespace kv
