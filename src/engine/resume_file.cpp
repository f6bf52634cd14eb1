#include "engine/resume_file.h"
#include "engine/magnet_torrent.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "bencode/metainfo.h"
#include "engine/engine.h"
#include "engine/queue_order.h"
#include "engine/resume_entry.h"
#include "engine/torrent_list.h"
#include "engine/torrent_state.h"
#include "os/engine_lock.h"
#include "os/error_code.h"
#include "os/file.h"
#include "settings/bencoded_file.h"
#include "util/front_end.h"
#include "util/log_store.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Salvage reaches into the damaged torrent's own entry, not deeper: a list or string cut in
// half is never taken.
constexpr int kSalvageDepth = 2;

std::atomic<bool> g_save_with_retry_running{false};

void StartAsSaved(Engine& engine, Torrent& t, int32_t started) {
    if (started == kResumeForceStart) {
        TorrentForceStart(engine, t);
    } else if (started == kResumeStart) {
        TorrentStart(engine, t);
    }
}

void ReportDamage(const std::string& path, uint32_t loaded) {
    const std::string text = StrFormatDup(
        "The resume file %s is damaged. %u torrent%s in front of the damage %s loaded; any "
        "after it are missing. The damaged file is kept as %s%s.",
        path.c_str(), loaded, loaded == 1 ? "" : "s", loaded == 1 ? "was" : "were", path.c_str(),
        kDamagedFileSuffix);
    LogText(text);
    Prompt prompt;
    prompt.text = text;
    prompt.icon = PromptIcon::kWarning;
    (void)AskUser(prompt);
}

}  // namespace

std::string ResumeFilePath(const std::string& settings_dir) {
    return settings_dir + kResumeFileName;
}

BValue ResumeBuild(const Engine& engine, bool final, uint32_t now) {
    BValue dict;
    BMakeDict(dict);
    for (const auto& t : engine.torrents) {
        if (t->torrent_path.empty()) continue;
        BDictSet(dict, t->torrent_path) = ResumeBuildEntry(*t, final, now);
    }
    return dict;
}

ResumeSnapshot ResumeSnapshotTake(Engine& engine, bool final) {
    ResumeSnapshot snapshot;
    snapshot.number = engine.resume_writer.NextNumber();
    snapshot.path = engine.resume_path;
    snapshot.bytes = BEncode(ResumeBuild(engine, final, EngineNow32()));
    return snapshot;
}

bool ResumeSave(Engine& engine, bool final) {
    ResumeSnapshot snapshot;
    {
        std::lock_guard lock(EngineLock);
        if (engine.resume_path.empty()) return true;
        if (!final && engine.resume_batch_depth > 0) {
            engine.resume_save_pending = true;
            return true;
        }
        snapshot = ResumeSnapshotTake(engine, final);
    }
    return engine.resume_writer.Write(snapshot);
}

std::string ResumeSaveError(const Engine& engine) {
    return engine.resume_writer.error();
}

void ResumeSaveSoon(Engine& engine) {
    if (engine.resume_path.empty()) return;
    if (engine.resume_batch_depth > 0) {
        engine.resume_save_pending = true;
        return;
    }
    engine.resume_writer.Post(ResumeSnapshotTake(engine, false));
}

ResumeSaveBatch::ResumeSaveBatch(Engine& engine) : engine_(engine) {
    std::lock_guard lock(EngineLock);
    ++engine_.resume_batch_depth;
}

ResumeSaveBatch::~ResumeSaveBatch() {
    {
        std::lock_guard lock(EngineLock);
        if (--engine_.resume_batch_depth > 0 || !engine_.resume_save_pending) return;
        engine_.resume_save_pending = false;
    }
    (void)ResumeSave(engine_, false);
}

bool ResumeSaveWithRetry(Engine& engine, bool final) {
    if (g_save_with_retry_running.exchange(true)) return false;
    bool saved = false;
    for (;;) {
        saved = ResumeSave(engine, final);
        if (saved) break;
        Prompt prompt;
        prompt.text =
            "Unable to save the resume file. Some data may be lost.\r\nAnother program might "
            "have the file open, or the disk is full. Please correct this and click Retry.";
        prompt.buttons = PromptButtons::kRetryCancel;
        prompt.icon = PromptIcon::kError;
        prompt.default_answer = PromptAnswer::kCancel;
        if (AskUser(prompt) != PromptAnswer::kRetry) break;
    }
    g_save_with_retry_running.store(false);
    return saved;
}

// The torrent of a magnet link still fetching its metadata when the entry was written.
static std::unique_ptr<Torrent> MagnetFromEntry(const std::string& key, const BValue& entry,
                                                const EngineConfig& config) {
    const std::string* text = BDictGetString(entry, "magnet");
    const std::string* path = BDictGetString(entry, "path");
    if (text == nullptr || path == nullptr || !ResumeDataPathAllowed(*path, true)) return nullptr;
    const std::optional<MagnetLink> link = ParseMagnetLink(*text);
    if (!link) return nullptr;
    const size_t slash = key.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : key.substr(0, slash);
    std::unique_ptr<Torrent> t = TorrentCreateFromMagnet(*link, *path, folder, config);
    t->torrent_path = key;
    return t;
}

ResumeLoadResult ResumeLoad(Engine& engine, const std::vector<std::string>& torrent_folders) {
    ResumeLoadResult result;
    if (engine.resume_path.empty()) return result;
    const std::optional<std::string> bytes = ReadFileRetrying(engine.resume_path);
    if (!bytes) return result;
    bool complete = false;
    const BValue dict = DecodeDictionarySalvaging(*bytes, kSalvageDepth, &complete);
    result.state = complete ? ResumeFileState::kLoaded : ResumeFileState::kDamaged;
    if (!complete) {
        // The next save replaces the file: keep the original for whoever wants to mend it.
        if (!bytes->empty()) (void)FileWriteAll(engine.resume_path + kDamagedFileSuffix, *bytes);
    }

    // Added one by one (each add renumbers the queue), then given back their saved places in
    // the queue, and only then started, so the queue manager never sees a half-loaded list.
    struct Loaded {
        uint64_t serial;
        int32_t order;
        int32_t started;
        bool paused;
    };
    std::vector<Loaded> loaded;
    for (const BEntry& entry : dict.dict()) {
        if (!entry.value.IsDict()) continue;
        if (!ResumeKeyAllowed(entry.key, torrent_folders)) {
            LogLine("resume.dat: left out %s: not a torrent copy of this program",
                    entry.key.c_str());
            continue;
        }
        // A copy that can no longer be loaded drops its torrent silently, unless the torrent
        // came from a magnet link and has no copy yet. Our own copies may lack trackers (a
        // magnet link may name peers only).
        std::unique_ptr<Torrent> t;
        if (std::unique_ptr<Metainfo> metainfo = TorrentLoad(entry.key, nullptr, false)) {
            t = TorrentCreate(std::move(metainfo), engine.config);
        } else {
            t = MagnetFromEntry(entry.key, entry.value, engine.config);
        }
        if (!t) continue;
        const int32_t started = ResumeApplyEntry(*t, entry.value, engine.config, EngineNow32());
        const int32_t order = t->queue_order;

        std::lock_guard lock(EngineLock);
        // Two keys for one torrent (copies made by hand): the first one wins.
        if (TorrentMergeDuplicate(engine, *t)) continue;
        const bool paused = started != kResumeStopped && ResumeEntryPaused(entry.value);
        loaded.push_back({TorrentAdd(engine, std::move(t), false).serial, order, started, paused});
        ++result.torrents;
    }

    {
        std::lock_guard lock(EngineLock);
        for (const Loaded& l : loaded) {
            if (Torrent* t = TorrentFindBySerial(engine, l.serial)) t->queue_order = l.order;
        }
        QueueRenumber(engine);
        for (const Loaded& l : loaded) {
            if (Torrent* t = TorrentFindBySerial(engine, l.serial)) {
                StartAsSaved(engine, *t, l.started);
                if (l.paused) TorrentPause(engine, *t);
            }
        }
    }
    // Torrents after the damage are gone from the list: that must not pass unseen. Told like
    // the other load errors, after the lock is let go (the desktop program's box waits).
    if (!complete) ReportDamage(engine.resume_path, result.torrents);
    return result;
}

}  // namespace kv
