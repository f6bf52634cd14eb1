// resume.dat is read back from the settings folder, where anything may have changed it. The
// bytes are decoded as the loader does (salvaging a damaged file) and every entry is applied
// to a fresh torrent of a fixed .torrent, once as written and once with its `info` made to
// match, so that the values reach the torrent. Whatever is applied must leave the piece state
// consistent and build an entry that applies again to the same state, and no accepted key or
// data path may leave its folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bencode/metainfo.h"
#include "engine/resume_entry.h"
#include "engine/torrent.h"
#include "settings/bencoded_file.h"
#include "settings/engine_config.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Three files over six 32 KiB pieces, the last one short; digests do not matter here.
std::string TorrentBytes() {
    using namespace kv;
    BValue root;
    BMakeDict(root);
    BSetString(BDictSet(root, "announce"), "http://127.0.0.1:1/announce");
    BValue& info = BDictSet(root, "info");
    BMakeDict(info);
    BValue& files = BDictSet(info, "files");
    BMakeList(files);
    for (const auto& [name, size] :
         {std::pair<const char*, int64_t>{"a.bin", 40000}, {"b.bin", 70000}, {"c.bin", 70000}}) {
        BValue& entry = BListAppend(files);
        BMakeDict(entry);
        BSetInt64(BDictSet(entry, "length"), size);
        BValue& path = BDictSet(entry, "path");
        BMakeList(path);
        BSetString(BListAppend(path), name);
    }
    BSetString(BDictSet(info, "name"), "fuzz");
    BSetInt(BDictSet(info, "piece length"), 32768);
    BSetString(BDictSet(info, "pieces"), std::string(6 * 20, 'x'));
    return BEncode(root);
}

const kv::EngineConfig& Config() {
    static kv::EngineConfig config;
    return config;
}

std::unique_ptr<kv::Torrent> FreshTorrent() {
    static const std::string bytes = TorrentBytes();
    auto metainfo = std::make_unique<kv::Metainfo>();
    metainfo->torrent_path = "/cfg/fuzz.torrent";
    Check(kv::MetainfoParse(*metainfo, bytes));
    return kv::TorrentCreate(std::move(metainfo), Config());
}

// Directly inside one of the folders, under a name that is a file's.
bool InsideAFolder(std::string_view key) {
    if (key.find('\0') != std::string_view::npos) return false;
    const size_t slash = key.find_last_of('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view name = key.substr(slash + 1);
    const std::string_view parent = key.substr(0, slash);
    return !name.empty() && name != "." && name != ".." &&
           (parent == "/cfg" || parent == "/data/torrents");
}

void CheckConsistent(const kv::Torrent& t) {
    const kv::PiecePicker& p = t.picker;
    Check(p.pieces_had() <= t.piece_count);
    Check(p.completed_bytes() <= kv::TorrentTotalSize(t));
    Check(t.block_size == kv::kEngineBlockSize);
    for (const kv::PartialPiece& partial : p.partials()) {
        Check(partial.piece.value < t.piece_count && !p.have().Get(partial.piece.value));
        Check(partial.unwritten >= 1 && partial.unwritten <= partial.blocks);
    }
    for (const auto& tier : t.tiers)
        Check(!tier->urls.empty());
    for (const auto& record : t.peer_records)
        Check(record->address != 0xFFFFFFFF && record->port != 0);
}

void ApplyAndRebuild(const kv::BValue& entry) {
    std::unique_ptr<kv::Torrent> t = FreshTorrent();
    const std::string before = t->storage->FullPath(0);
    const int32_t started = kv::ResumeApplyEntry(*t, entry, Config(), 1'700'000'000);
    Check(started == kv::kResumeStopped || started == kv::kResumeStart ||
          started == kv::kResumeForceStart);
    CheckConsistent(*t);
    if (t->storage->FullPath(0) != before) {
        Check(kv::ResumeDataPathAllowed(t->storage->base_directory(), true));
    }

    // What it builds applies again to the same piece state.
    const kv::BValue rebuilt = kv::ResumeBuildEntry(*t, false, 1'700'000'000);
    std::unique_ptr<kv::Torrent> again = FreshTorrent();
    (void)kv::ResumeApplyEntry(*again, rebuilt, Config(), 1'700'000'000);
    CheckConsistent(*again);
    Check(again->picker.pieces_had() == t->picker.pieces_had());
    Check(again->tiers.size() == t->tiers.size());
    again->picker.DropAllPartials();
    t->picker.DropAllPartials();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> folders = {"/cfg/", "/data/torrents"};
    static const std::unique_ptr<kv::Torrent> reference = FreshTorrent();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool complete = false;
    const kv::BValue dict = kv::DecodeDictionarySalvaging(bytes, 2, &complete);
    Check(dict.IsDict());
    for (const kv::BEntry& entry : dict.dict()) {
        if (kv::ResumeKeyAllowed(entry.key, folders)) Check(InsideAFolder(entry.key));
        if (!entry.value.IsDict()) continue;
        ApplyAndRebuild(entry.value);
        kv::BValue matching = entry.value;
        kv::BSetString(kv::BDictSet(matching, "info"),
                       std::string(reinterpret_cast<const char*>(reference->info_hash.data()),
                                   reference->info_hash.size()));
        ApplyAndRebuild(matching);
    }
    return 0;
}
