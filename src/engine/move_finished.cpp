#include "engine/move_finished.h"

#include "engine/engine.h"
#include "engine/resume_file.h"
#include "engine/torrent_disk.h"
#include "os/file_ops.h"
#include "storage/storage_path.h"
#include "util/log_store.h"
#include "util/paths.h"

namespace kv {
namespace {

void MoveDone(DiskRequest& request) {
    if (request.error == kErrSuccess) return;
    const Torrent& t = RequestTorrent(request);
    LogLine("%s: Unable to move: %s", TorrentLogName(t).c_str(), ErrorText(request.error).c_str());
}

// The name the data gets in the completed directory: the folder's own name for a multi-file
// torrent, the file's name for a single file. A torrent whose data lay in a folder of the
// user's (their download folder, say) gets the folder it would have made for itself.
std::string MovedName(const FileStorage& storage) {
    if (!storage.multi_file()) return storage.files().empty() ? "" : storage.files().front().path;
    if (!storage.InOwnFolder()) return storage.folder_name();
    std::string_view base = storage.base_directory();
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    const size_t slash = base.find_last_of('/');
    return std::string(slash == std::string_view::npos ? base : base.substr(slash + 1));
}

}  // namespace

bool MoveAllowedFrom(std::string_view base, std::string_view only_from) {
    if (only_from.size() < 3 || base.size() < only_from.size()) return false;
    if (!EqualsIgnoringCase(base.substr(0, only_from.size()), only_from)) return false;
    return only_from.back() == '/' || base.size() == only_from.size() ||
           base[only_from.size()] == '/';
}

void MoveFinished(Engine& engine, Torrent& t) {
    const EngineConfig& config = engine.config;
    bool acted = false;

    if (!config.completed_download_dir.empty() &&
        (config.move_only_from_dir.empty() ||
         MoveAllowedFrom(t.storage->base_directory(), config.move_only_from_dir))) {
        const std::string name = MovedName(*t.storage);
        if (!name.empty() && name != "/" && name != "." && name != "..") {
            auto move = TorrentDiskRequest(engine, t, DiskRequestKind::Move, MoveDone);
            move->new_path = PathJoin(config.completed_download_dir, name);
            engine.disk.Submit(std::move(move));
            acted = true;
        }
    }

    if (!config.completed_torrents_dir.empty()) {
        const std::string target =
            PathJoin(config.completed_torrents_dir, TorrentName(t) + ".torrent");
        // A failed rename keeps the old path.
        if (MovePath(t.torrent_path, target) == kErrSuccess) {
            t.torrent_path = target;
            t.metainfo->torrent_path = target;
        }
        acted = true;
    }

    if (acted) ResumeSaveSoon(engine);
}

}  // namespace kv
