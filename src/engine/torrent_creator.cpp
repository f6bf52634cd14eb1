/*
 * Hashes the data of a new torrent through the disk thread and turns the result into a metainfo
 * file. Start submits a Check read of piece 0; each HashDone stores that piece's digest and calls
 * QueueMore, which keeps up to kCreationMaxOutstanding reads in flight. When the outstanding count
 * drops to zero, Finish sends a Close of every handle and CloseDone sets done. The counters are
 * atomics, so progress and cancel can be used from other threads. BuildCreatedMetainfo then
 * assembles the dictionary from the digests and the storage layout, and SaveCreatedTorrent writes
 * it.
 */
#include "engine/torrent_creator.h"

#include <algorithm>
#include <cstring>

#include "os/file.h"
#include "storage/disk_thread.h"
#include "util/str_format.h"
#include "util/url_check.h"

namespace kv {
namespace {

constexpr uint32_t kSmallestPiece = uint32_t{32} << 10;
constexpr uint32_t kLargestPiece = uint32_t{4} << 20;
// The default aims at about this many pieces until the largest piece size is reached.
constexpr uint64_t kDefaultPieceTarget = 1024;

}  // namespace

uint32_t CreationPieceSize(uint32_t choice, uint64_t total_size) {
    // Choice 1 gives 1 << 15 = 32 KiB and choice 8 gives 1 << 22 = 4 MiB; 0 or any value outside
    // 1-8 takes the default sizing.
    if (choice >= 1 && choice <= kCreationPieceChoices) return uint32_t{1} << (choice + 14);
    uint32_t size = kSmallestPiece;
    // For 100 MiB, total / 1024 is 102400, so the size doubles from 32768 to 65536 to 131072 and
    // stops there, giving 800 pieces.
    while (size < kLargestPiece && size <= total_size / kDefaultPieceTarget)
        size *= 2;
    return size;
}

std::string CheckCreationTracker(const std::string& url) {
    // The prefix test is case-sensitive, and UrlUsable is consulted only when the prefix matches.
    return url.starts_with("http://") && UrlUsable(url) ? std::string()
                                                        : std::string(kCreationTrackerText);
}

TorrentCreation::TorrentCreation(const CreationSource& source, uint32_t piece_size)
    : storage_(std::make_unique<FileStorage>(source.layout)), piece_size_(piece_size) {
    storage_->set_piece_length(piece_size);
    const uint64_t total = storage_->total_size();
    // This is a ceiling division: 100 KiB with 32 KiB pieces gives (102399 / 32768) + 1 = 4
    // pieces, the last one 4 KiB long.
    piece_count_ = total == 0 ? 0 : static_cast<uint32_t>((total - 1) / piece_size + 1);
    // The digests are zero-filled to their full size so that each completion can copy into its own
    // 20-byte slot in any order.
    digests_.assign(size_t{piece_count_} * kSha1Size, '\0');
}

void TorrentCreation::Start(DiskThread& disk) {
    disk_ = &disk;
    // An empty source is done at once, with no read and no Close sent.
    if (piece_count_ == 0) {
        done_.store(true, std::memory_order_release);
        return;
    }
    // One piece first; its completion brings the rest up to the full number in flight.
    auto request = disk.CreateRequest(DiskRequestKind::Check, *storage_, HashDone, this);
    request->offset = 0;
    request->length = static_cast<int32_t>(std::min<uint64_t>(piece_size_, total_size()));
    request->extra1 = 0;
    // queued_ holds the index of the next piece to queue, so it is 1 once piece 0 is out.
    queued_.store(1, std::memory_order_relaxed);
    outstanding_.store(1, std::memory_order_relaxed);
    disk.Submit(std::move(request));
}

void TorrentCreation::Cancel(int32_t code) {
    int32_t none = 0;
    // The exchange succeeds only from 0, so the first nonzero code is kept and later calls change
    // nothing.
    cancel_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
}

uint32_t TorrentCreation::Percent() const {
    if (piece_count_ == 0) return 100;
    const uint32_t queued = queued_.load(std::memory_order_relaxed);
    const uint32_t outstanding = outstanding_.load(std::memory_order_relaxed);
    // The two loads are separate, so the guard keeps the difference from wrapping. With 100
    // pieces, 70 queued and 64 outstanding, 6 are finished, which gives 6%.
    const uint32_t finished = queued >= outstanding ? queued - outstanding : 0;
    return static_cast<uint32_t>(uint64_t{finished} * 100 / piece_count_);
}

void TorrentCreation::QueueMore() {
    uint32_t next = queued_.load(std::memory_order_relaxed);
    while (outstanding_.load(std::memory_order_relaxed) < kCreationMaxOutstanding &&
           next < piece_count_) {
        const uint64_t offset = uint64_t{next} * piece_size_;
        auto request = disk_->CreateRequest(DiskRequestKind::Check, *storage_, HashDone, this);
        request->offset = offset;
        // The last piece is hashed over its real length.
        request->length =
            static_cast<int32_t>(std::min<uint64_t>(piece_size_, total_size() - offset));
        request->extra1 = next;
        ++next;
        // Both counters are updated before Submit, so the request is already counted when its
        // completion can run.
        queued_.store(next, std::memory_order_relaxed);
        outstanding_.fetch_add(1, std::memory_order_relaxed);
        disk_->Submit(std::move(request));
    }
}

void TorrentCreation::HashDone(DiskRequest& request) {
    TorrentCreation& job = *static_cast<TorrentCreation*>(request.user);
    // Every completion lowers the count, including those that arrive after a cancel or an error,
    // so the job can always drain to zero.
    job.outstanding_.fetch_sub(1, std::memory_order_relaxed);
    // After a cancel, no digest is stored and nothing more is queued; the remaining reads only
    // drain.
    if (job.cancel_code() == 0) {
        if (request.error != kErrSuccess) {
            // The disk error becomes the cancel code, unless a code was already set.
            job.Cancel(static_cast<int32_t>(request.error));
        } else {
            const Sha1Digest digest = request.hash.Final();
            std::memcpy(job.digests_.data() + request.extra1 * kSha1Size, digest.data(), kSha1Size);
            job.bytes_hashed_.fetch_add(static_cast<uint64_t>(request.length),
                                        std::memory_order_relaxed);
            job.QueueMore();
        }
    }
    // Whichever completion brings the count to zero sends the Close, including when the job was
    // cancelled.
    if (job.outstanding_.load(std::memory_order_relaxed) == 0) job.Finish();
}

void TorrentCreation::Finish() {
    // The source's files were opened for reading: they are let go before the job says it is
    // done, so that the job, and the storage the disk thread still knows, may then be freed.
    auto request = disk_->CreateRequest(DiskRequestKind::Close, *storage_, CloseDone, this);
    request->length = kCloseAll;
    disk_->Submit(std::move(request));
}

void TorrentCreation::CloseDone(DiskRequest& request) {
    // The release store pairs with the acquire load in done().
    static_cast<TorrentCreation*>(request.user)->done_.store(true, std::memory_order_release);
}

BValue BuildCreatedMetainfo(const TorrentCreation& creation, const CreationMetainfoInput& input) {
    BValue root;
    BMakeDict(root);
    if (!input.trackers.empty()) BSetString(BDictSet(root, "announce"), input.trackers.front());
    // The first tracker also appears as the first tier, so announce-list repeats announce.
    if (input.trackers.size() > 1) {
        // Each tracker a tier of its own, in the order given.
        BValue& tiers = BDictSet(root, "announce-list");
        BMakeList(tiers);
        for (const std::string& url : input.trackers) {
            BValue& tier = BListAppend(tiers);
            BMakeList(tier);
            BSetString(BListAppend(tier), url);
        }
    }
    if (!input.comment.empty()) BSetString(BDictSet(root, "comment"), input.comment);
    // The creation date is written even when it is 0.
    BSetInt64(BDictSet(root, "creation date"), input.creation_date);

    const FileStorage& storage = creation.storage();
    BValue& info = BDictSet(root, "info");
    BMakeDict(info);
    if (input.private_torrent) BSetInt(BDictSet(info, "private"), 1);
    BSetString(BDictSet(info, "name"), storage.name());
    BSetInt64(BDictSet(info, "piece length"), creation.piece_size());
    BSetString(BDictSet(info, "pieces"), creation.digests());
    // A single file gets a length key; several files get a files list instead.
    if (!storage.multi_file()) {
        BSetInt64(BDictSet(info, "length"), static_cast<int64_t>(storage.total_size()));
        return root;
    }
    BValue& files = BDictSet(info, "files");
    BMakeList(files);
    for (const TorrentFile& file : storage.files()) {
        BValue& entry = BListAppend(files);
        BMakeDict(entry);
        BSetInt64(BDictSet(entry, "length"), static_cast<int64_t>(file.size));
        BValue& path = BDictSet(entry, "path");
        BMakeList(path);
        size_t begin = 0;
        for (;;) {
            // A path such as "a/b/c.txt" becomes the list ["a", "b", "c.txt"]; at npos the substr
            // takes the rest of the path.
            const size_t slash = file.path.find('/', begin);
            BSetString(BListAppend(path), file.path.substr(begin, slash - begin));
            if (slash == std::string::npos) break;
            begin = slash + 1;
        }
    }
    return root;
}

std::string SaveCreatedTorrent(const BValue& metainfo, const std::string& path) {
    // FileWriteAll writes a temporary file beside the target, syncs it and renames it over
    // the target: the name holds either nothing, the old file, or the whole new one.
    if (FileWriteAll(path, BEncode(metainfo))) return std::string();
    // Failure returns the error text with the target path filled in.
    return StrFormatDup(kCreationSaveErrorFormat, path.c_str());
}

}  // namespace kv
