// Torrents added from magnet links: made with no metadata, named by the link, announced and
// connected like any other; once ut_metadata (peer/metadata_exchange.h) has fetched and
// verified the info dictionary, they become normal torrents here.
//
// Until then the torrent has no pieces (its piece count is 0 and it is neither finished nor
// complete), no files and no storage location, and its peers' bitfields and haves are kept
// as they came. TorrentAdoptMetadata then builds the .torrent (the link's trackers, or those
// merged in since, and the dictionary as received, so the info hash is the same), parses it
// with the same code as a .torrent file, saves the program's copy, places the storage where
// the add chose, and hands every connected peer the piece count.
//
// Threads: EngineLock held (creation: not yet listed, no lock needed).
#pragma once

#include <memory>
#include <string>

#include "util/magnet_link.h"

namespace kv {

struct Engine;
struct EngineConfig;
struct Torrent;

// The status text of a Running torrent that waits for its metadata.
inline constexpr const char* kFetchingMetadataText = "Fetching metadata";

// The torrent of a magnet link: named by dn or, without one, by the info hash in hex; each
// tracker in a tier of its own; each x.pe peer added as if by hand (dialled at once). Its
// data will go into `save_folder`, its .torrent copy into `copy_folder`.
std::unique_ptr<Torrent> TorrentCreateFromMagnet(const MagnetLink& link,
                                                 const std::string& save_folder,
                                                 const std::string& copy_folder,
                                                 const EngineConfig& config);

// The link that names a torrent still fetching: info hash, name, trackers. The resume file
// keeps it for such torrents.
std::string TorrentMagnetText(const Torrent& t);

// The verified dictionary: the torrent becomes a normal one. False (the torrent is then in
// error, with the reason) when the dictionary does not make a usable torrent.
bool TorrentAdoptMetadata(Engine& engine, Torrent& t, const std::string& info);

}  // namespace kv
