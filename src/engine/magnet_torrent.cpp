#include "engine/magnet_torrent.h"

#include "engine/engine.h"
#include "engine/resume_file.h"
#include "engine/torrent.h"
#include "engine/torrent_copy_name.h"
#include "engine/torrent_disk.h"
#include "engine/torrent_state.h"
#include "engine/tracker_client.h"
#include "os/file.h"
#include "peer/peer_connection.h"
#include "util/log_store.h"
#include "util/paths.h"

namespace kv {
namespace {

std::string HexHash(const InfoHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : hash) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

void AppendString(std::string& out, std::string_view text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

// The .torrent: announce and announce-list from the torrent's tiers, then the dictionary
// exactly as received (keys in sorted order: announce, announce-list, info).
std::string TorrentBytes(const Torrent& t, const std::string& info) {
    std::string out = "d";
    if (!t.tiers.empty() && !t.tiers.front()->urls.empty()) {
        AppendString(out, "announce");
        AppendString(out, t.tiers.front()->urls.front());
        AppendString(out, "announce-list");
        out += 'l';
        for (const auto& tier : t.tiers) {
            out += 'l';
            for (const std::string& url : tier->urls)
                AppendString(out, url);
            out += 'e';
        }
        out += 'e';
    }
    AppendString(out, "info");
    out += info;
    out += 'e';
    return out;
}

// "<name>.torrent" in the folder, or "<name>.N.torrent" with the first free N. The name is
// the sanitised one of the metainfo, cut so that the file name stays within 255 bytes. With
// the torrent's `bytes`, a copy an earlier add of the same torrent left is not in the way.
std::string CopyPath(const std::string& folder, std::string name,
                     const std::string* bytes = nullptr) {
    if (name.size() > 200) name.resize(200);
    return TorrentCopyName(folder, name + ".torrent", [&](const std::string& candidate) {
        return bytes != nullptr ? TorrentCopyNameTaken(candidate, "", *bytes)
                                : PathExists(candidate);
    });
}

}  // namespace

std::unique_ptr<Torrent> TorrentCreateFromMagnet(const MagnetLink& link,
                                                 const std::string& save_folder,
                                                 const std::string& copy_folder,
                                                 const EngineConfig& config) {
    auto metainfo = std::make_unique<Metainfo>();
    metainfo->info_hash = link.info_hash;
    metainfo->name = link.name.empty() ? HexHash(link.info_hash) : link.name;
    // No pieces, but a legal piece length: nothing divides by zero before the metadata.
    metainfo->piece_length = kMinPieceLength;
    for (const std::string& url : link.trackers)
        metainfo->tiers.push_back({url});

    auto t = std::make_unique<Torrent>();
    TorrentInit(*t, std::move(metainfo), config);
    t->metadata_fetch = std::make_unique<MetadataFetch>(link.info_hash);
    t->magnet_save_folder = save_folder;
    t->magnet_copy_folder = copy_folder;
    for (const MagnetPeer& peer : link.peers)
        (void)TorrentAddPeer(*t, peer.address, peer.port, PeerSource::kMagnet);
    // The key of its resume entry, and the name its .torrent copy will have.
    t->torrent_path = CopyPath(copy_folder, t->metainfo->name);
    return t;
}

std::string TorrentMagnetText(const Torrent& t) {
    MagnetLink link;
    link.info_hash = t.info_hash;
    if (t.metainfo->name != HexHash(t.info_hash)) link.name = t.metainfo->name;
    for (const auto& tier : t.tiers) {
        for (const std::string& url : tier->urls)
            link.trackers.push_back(url);
    }
    return FormatMagnetLink(link);
}

bool TorrentAdoptMetadata(Engine& engine, Torrent& t, const std::string& info) {
    auto metainfo = std::make_unique<Metainfo>();
    std::string why;
    if (!MetainfoParse(*metainfo, TorrentBytes(t, info), &why, /*require_tracker=*/false) ||
        metainfo->info_hash != t.info_hash) {
        // The hash matched, so every peer would send the same: nothing to retry.
        t.metadata_fetch.reset();
        TorrentSetError(engine, t, "The metadata is not a valid torrent: " + why);
        return false;
    }
    // The name chosen at the add, unless the real name differs from the link's or another
    // copy took it meanwhile.
    const bool planned = !t.torrent_path.empty() && t.metainfo->name == metainfo->name &&
                         !PathExists(t.torrent_path);
    const std::string copy =
        planned ? t.torrent_path : CopyPath(t.magnet_copy_folder, metainfo->name, &metainfo->bytes);
    if (MetainfoSaveCopy(*metainfo, copy)) {
        metainfo->torrent_path = copy;
    } else {
        LogLine("%s: Unable to save .torrent to '%s'.", TorrentLogName(t).c_str(), copy.c_str());
    }

    // A disk request (a Close at a stop) may still name the empty storage: it lives on
    // until the disk thread is done with it.
    engine.retired_storages.push_back(std::move(t.storage));
    TorrentSetMetainfo(t, std::move(metainfo));
    t.metadata_fetch.reset();
    t.storage->ChooseLocation(t.magnet_save_folder);
    if (engine.config.prealloc_space) TorrentAllocate(engine, t);
    LogLine("%s: metadata received, %u pieces", TorrentLogName(t).c_str(), t.piece_count);

    // By index: a peer whose bitfield does not fit the real piece count closes itself.
    const PeerList peers = t.peers;
    for (PeerConnection* peer : peers)
        peer->MetadataArrived();
    ResumeSaveSoon(engine);
    return true;
}

}  // namespace kv
