/*
 * Turns a .torrent path or a magnet link into a listed torrent, started unless torrents start
 * stopped. Each adder parses outside EngineLock, then briefly takes the lock to find a listed
 * torrent with the same info hash and merge into it. It then settles the save location from the
 * caller, the settings, the completed-data prompt or the registered SaveLocationHandler, and
 * finally adds the torrent, renumbers the queue and starts it under the lock. A failure comes back
 * as an AddTorrentResult with `error` set; through Fail it is also shown to the user, or logged
 * when kAddQuiet is set.
 */
#include "frontend/add_torrent.h"

#include <memory>
#include <mutex>

#include "bencode/metainfo.h"
#include "engine/engine.h"
#include "engine/magnet_torrent.h"
#include "engine/queue_order.h"
#include "engine/torrent.h"
#include "engine/torrent_copy_name.h"
#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "os/engine_lock.h"
#include "os/file.h"
#include "settings/engine_config.h"
#include "settings/settings.h"
#include "util/front_end.h"
#include "util/log_store.h"
#include "util/magnet_link.h"
#include "util/paths.h"
#include "util/str_format.h"
#include "util/strings.h"

namespace kv {
namespace {

// Only '/' separates components here; a path without one is returned whole.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The message is both reported and returned, with `ok` left false.
AddTorrentResult Fail(uint32_t flags, std::string text, PromptIcon icon = PromptIcon::kWarning) {
    if (flags & kAddQuiet) {
        LogText(text);
    } else {
        Prompt prompt;
        prompt.text = text;
        prompt.icon = icon;
        AskUser(prompt);
    }
    AddTorrentResult result;
    result.error = std::move(text);
    return result;
}

// The folder for the data when nobody is asked, or nullopt (cancelled or none configured).
// Data already sitting in the completed folder may be used instead of downloading it again.
std::optional<std::string> DefaultSaveFolder(const Torrent& t, bool* cancelled) {
    const Settings& s = g_settings;
    // Without an active download folder there is no default, so the caller falls through to the
    // handler.
    if (!s.dir_active_download_flag || s.dir_active_download.empty()) return std::nullopt;
    if (s.dir_completed_download_flag && !s.dir_completed_download.empty() &&
        t.storage->LooksLikeExistingData(
            PathJoin(s.dir_completed_download, t.storage->base_directory()))) {
        Prompt prompt;
        prompt.text =
            "It looks like the file you are about to download already exists in the folder for "
            "completed downloads.\r\nDo you want to use the data in that directory instead?\r\n\r\n"
            "Yes - Use the data in the complete folder.\r\nNo - Download the torrent from scratch.";
        prompt.buttons = PromptButtons::kYesNoCancel;
        prompt.icon = PromptIcon::kInformation;
        prompt.default_answer = PromptAnswer::kYes;  // nothing is lost: the data is rechecked
        // No, and any other answer, falls through to the active folder; Cancel sets *cancelled so
        // the caller neither asks the handler nor reports a missing folder.
        switch (AskUser(prompt)) {
            case PromptAnswer::kYes:
                return s.dir_completed_download;
            case PromptAnswer::kCancel:
                *cancelled = true;
                return std::nullopt;
            default:
                break;
        }
    }
    return s.dir_active_download;
}

// A function-local static, created on first use and shared by every add. It stays an empty
// std::function until SetSaveLocationHandler is called, and the checks below then test false.
SaveLocationHandler& SaveLocationHandlerSlot() {
    static SaveLocationHandler handler;
    return handler;
}

}  // namespace

void SetSaveLocationHandler(SaveLocationHandler handler) {
    SaveLocationHandlerSlot() = std::move(handler);
}

namespace {

// The folder the program's .torrent copies go to.
std::string CopyFolder(const std::string& settings_dir) {
    const Settings& s = g_settings;
    const std::string& folder = s.dir_torrent_files_flag && !s.dir_torrent_files.empty()
                                    ? s.dir_torrent_files
                                    : settings_dir;
    // An empty settings directory means the current directory.
    return folder.empty() ? "." : folder;
}

// The listed torrent of the info hash, or null. EngineLock held.
Torrent* FindListed(Engine& engine, const InfoHash& hash) {
    for (const auto& t : engine.torrents) {
        if (t->info_hash == hash) return t.get();
    }
    return nullptr;
}

// The same info hash is already listed: its trackers (and a magnet link's peers) join it;
// a torrent still fetching its metadata takes the metadata of a .torrent file at once.
AddTorrentResult MergeInto(Engine& engine, Torrent& existing, const Torrent& incoming) {
    (void)TorrentMergeDuplicate(engine, incoming);
    if (!TorrentHasMetadata(existing) && TorrentHasMetadata(incoming)) {
        (void)TorrentAdoptMetadata(engine, existing, std::string(incoming.metainfo->info_bytes));
    }
    // Only peers added by hand carry over; the incoming torrent's other records are dropped along
    // with it.
    for (const auto& record : incoming.peer_records) {
        if (record->by_hand)
            (void)TorrentAddPeer(existing, record->address, record->port, record->source);
    }
    AddTorrentResult result;
    // Both flags are set and the serial is the existing torrent's, so callers treat a duplicate as
    // a successful add.
    result.ok = result.duplicate = true;
    result.serial = existing.serial;
    return result;
}

}  // namespace

AddTorrentResult AddMagnetLink(Engine& engine, const std::string& uri, uint32_t flags,
                               const std::optional<std::string>& save_folder,
                               const std::string& settings_dir) {
    std::string why;
    const std::optional<MagnetLink> link = ParseMagnetLink(uri, &why);
    // `why` is placed after "it", so the parser's text has to read as the rest of that sentence.
    if (!link) return Fail(flags, "Unable to add the magnet link: it " + why + ".");
    {
        std::lock_guard lock(EngineLock);
        if (Torrent* existing = FindListed(engine, link->info_hash)) {
            // A throwaway torrent with no save folder, built only so MergeInto can read its
            // trackers and peers; it is destroyed when the function returns.
            const std::unique_ptr<Torrent> incoming =
                TorrentCreateFromMagnet(*link, "", ".", g_engine_config);
            return MergeInto(engine, *existing, *incoming);
        }
    }

    // The layout is not known yet, so the data goes into a folder, as a multi-file torrent's.
    std::optional<std::string> folder = save_folder;
    const Settings& s = g_settings;
    // kAddAskSaveLocation skips the default folder so that the handler is asked.
    if (!folder && !(flags & kAddAskSaveLocation) && s.dir_active_download_flag &&
        !s.dir_active_download.empty()) {
        folder = s.dir_active_download;
    }
    if (!folder && SaveLocationHandlerSlot()) {
        SaveLocationQuestion question;
        question.multi_file = true;
        question.name = link->name.empty() ? "magnet" : link->name;
        const std::optional<SaveLocationAnswer> answer = SaveLocationHandlerSlot()(question);
        // A null answer from the handler counts as the user cancelling.
        if (!answer) {
            AddTorrentResult result;
            result.error = "Cancelled";
            return result;
        }
        // Magnet adds ignore answer->exact: the path is always used as a folder.
        folder = answer->path;
    }
    if (!folder) {
        AddTorrentResult result;
        result.error = "No folder to save the download in";
        return result;
    }

    std::unique_ptr<Torrent> t =
        TorrentCreateFromMagnet(*link, *folder, CopyFolder(settings_dir), g_engine_config);
    // The lock is held to the end, so the final duplicate check, the insertion, the renumbering
    // and the start happen in one hold.
    std::lock_guard lock(EngineLock);
    // Another add of the same hash may have won while the folder was asked for.
    if (Torrent* existing = FindListed(engine, link->info_hash)) {
        return MergeInto(engine, *existing, *t);
    }
    Torrent& added = TorrentAdd(engine, std::move(t), false);
    QueueRenumber(engine);
    if (!g_settings.torrents_start_stopped) TorrentStart(engine, added);
    AddTorrentResult result;
    result.ok = true;
    result.serial = added.serial;
    return result;
}

AddTorrentResult AddTorrentFile(Engine& engine, const std::string& path, uint32_t flags,
                                const std::optional<std::string>& save_path,
                                const std::string& settings_dir) {
    // Checked first, so a magnet link given in place of a path never reaches the file loader.
    if (IsMagnetLink(path)) return AddMagnetLink(engine, path, flags, save_path, settings_dir);
    std::string why;
    std::unique_ptr<Metainfo> metainfo = TorrentLoad(path, &why);
    if (!metainfo) {
        // Says what is wrong: a file that is not there is no broken torrent.
        if (!why.empty() && why.back() != '.' && why.back() != '!') why += '.';
        std::string text =
            StrFormatDup("Unable to load \"%s\". %s", LastComponent(path).c_str(), why.c_str());
        // Quietly, nothing is said: every quiet caller reports it its own way (the auto-load
        // folder with a line that names the folder, kavolin-cli on stderr).
        if (flags & kAddQuiet) {
            AddTorrentResult result;
            result.error = std::move(text);
            return result;
        }
        return Fail(flags, std::move(text));
    }
    std::unique_ptr<Torrent> t = TorrentCreate(std::move(metainfo), g_engine_config);

    {
        std::lock_guard lock(EngineLock);
        if (Torrent* existing = FindListed(engine, t->info_hash)) {
            return MergeInto(engine, *existing, *t);
        }
    }

    std::optional<std::string> exact_path = save_path;
    if (!exact_path) {
        bool cancelled = false;
        std::optional<std::string> folder =
            (flags & kAddAskSaveLocation) ? std::nullopt : DefaultSaveFolder(*t, &cancelled);
        if (!folder && !cancelled && SaveLocationHandlerSlot()) {
            SaveLocationQuestion question;
            question.multi_file = t->storage->multi_file();
            question.name = question.multi_file ? t->storage->folder_name() : t->storage->name();
            // Falls back to the torrent's display name when the storage gives no name to suggest.
            if (question.name.empty()) question.name = TorrentName(*t);
            const std::optional<SaveLocationAnswer> answer = SaveLocationHandlerSlot()(question);
            if (!answer) {
                cancelled = true;
            } else if (answer->exact) {
                exact_path = answer->path;
            } else {
                folder = answer->path;
            }
        }
        // Reached with no handler registered and no default folder, or after a cancel; `cancelled`
        // picks which message is returned.
        if (!folder && !exact_path) {
            AddTorrentResult result;
            result.error = cancelled ? "Cancelled" : "No folder to save the download in";
            return result;
        }
        // At most one of `folder` and `exact_path` is set by this point: a default or handler
        // folder goes through ChooseLocation, and an exact path goes through SetDataPath below.
        if (folder) t->storage->ChooseLocation(*folder);
    }
    // Also reached when the caller passed `save_path`, which is always taken as the exact path of
    // the data.
    if (exact_path) t->storage->SetDataPath(*exact_path);

    const std::string folder = CopyFolder(settings_dir);
    // Repeats until the copy is saved or the user gives up, with the copy's name chosen afresh on
    // each pass.
    for (;;) {
        const std::string copy = TorrentCopyName(folder, path, [&](const std::string& p) {
            // TorrentCopyName asks this predicate about each candidate name; TorrentCopyNameTaken
            // also receives the source path and the metainfo's bytes.
            return TorrentCopyNameTaken(p, path, t->metainfo->bytes);
        });
        if (MetainfoSaveCopy(*t->metainfo, copy)) {
            t->torrent_path = copy;
            break;
        }
        const std::string text = StrFormatDup("Unable to save .torrent to '%s'.", copy.c_str());
        // A quiet add never retries: the failure is logged and returned at once.
        if (flags & kAddQuiet) return Fail(flags, text);
        Prompt prompt;
        prompt.text = text;
        prompt.buttons = PromptButtons::kRetryCancel;
        prompt.icon = PromptIcon::kWarning;
        prompt.default_answer = PromptAnswer::kCancel;
        // Cancel is the default, and any answer other than Retry ends the add with the message as
        // the error, without showing it again.
        if (AskUser(prompt) != PromptAnswer::kRetry) {
            AddTorrentResult result;
            result.error = text;
            return result;
        }
    }

    std::lock_guard lock(EngineLock);
    // kAddAlreadyComplete is handed to TorrentAdd as a bool, telling it that the data is already
    // complete at the save path.
    Torrent& added = TorrentAdd(engine, std::move(t), (flags & kAddAlreadyComplete) != 0);
    QueueRenumber(engine);
    if (!g_settings.torrents_start_stopped) TorrentStart(engine, added);
    ++g_settings.fd;
    AddTorrentResult result;
    result.ok = true;
    result.serial = added.serial;
    return result;
}

}  // namespace kv
