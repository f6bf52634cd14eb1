/*
 * Checks the source, the trackers, the file listing and the output folder in turn, and returns at
 * the first refusal with exit code 1, or 2 for a missing or bad tracker; only then is a
 * TorrentCreation built and hashed. Hash runs a disk thread of its own and delivers its
 * completions on the main thread, while HashProgress draws the progress and g_create_signal, set
 * by the stop handler, turns Ctrl-C or SIGTERM into a cancel. After a full hash the metainfo is
 * built and saved and its info hash printed. With --seed, RenamedOnReading must then pass before
 * the outcome carries the seeding run.
 */
#include "cli/cli_create.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bencode/metainfo.h"
#include "cli/terminal_line.h"
#include "engine/creation_source.h"
#include "engine/torrent_creator.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/error_code.h"
#include "os/event_fd.h"
#include "os/file_ops.h"
#include "os/process_setup.h"
#include "settings/disk_config.h"
#include "storage/disk_thread.h"
#include "util/display_format.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/str_format.h"
#include "util/terminal_text.h"
#include "util/unix_time.h"

namespace kv {
namespace {

// RunCreate's outcome starts with this code, so every early return reports failure without setting
// it.
constexpr int kExitFailed = 1;

// Written by the signal handler and read by the hashing loop, and read again afterwards to choose
// between exit codes 143 and 130.
std::atomic<int> g_create_signal{0};

// Only records the signal number; the cancel itself is made by Hash's loop, outside the handler.
void OnCreateSignal(int signal_number) {
    g_create_signal.store(signal_number);
}

// The path made absolute and rid of "." and ".." components by their text alone, so that a
// source named "." or "dir/.." still gives the torrent the folder's own name.
std::string CleanAbsolutePath(const std::string& path) {
    // An empty path is returned as it is rather than made absolute.
    if (path.empty()) return path;
    const std::string absolute = AbsolutePath(path);
    std::vector<std::string> parts;
    size_t begin = 0;
    // The `<=` lets the text after the last slash be handled too. For example "/a/./b/.." gives
    // "a", then "b", and ".." pops "b", so the result is "/a". A ".." with nothing left to pop is
    // dropped, so "/.." gives "/".
    while (begin <= absolute.size()) {
        size_t slash = absolute.find('/', begin);
        if (slash == std::string::npos) slash = absolute.size();
        const std::string part = absolute.substr(begin, slash - begin);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = slash + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    // When every component is removed, the result is the root "/".
    return clean.empty() ? "/" : clean;
}

void Complain(const std::string& text) {
    PrintLine(stderr, "kavolin-cli: %s", text.c_str());
}

// ListCreationSource calls this to ask its question. With --yes the answer is OK without asking.
// Stdin and stderr must both be terminals for a question to be asked.
bool AskManyFiles(bool yes) {
    if (yes) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "%s\n", kCreationManyFilesQuestion);
        Complain("no terminal to ask: answer with --yes to go on");
        return false;
    }
    std::fprintf(stderr, "%s\n[o]k/[c]ancel ", kCreationManyFilesQuestion);
    std::fflush(stderr);
    // Cancel is the default answer.
    const std::optional<std::string> line = ReadStdinLine();
    if (!line || line->empty()) return false;
    // OR-ing with 0x20 lowercases an ASCII letter, so "O", "ok", "Y" and "yes" all go on; any
    // other first character, such as 'c' or 'n', cancels.
    const char answer = static_cast<char>((*line)[0] | 0x20);
    return answer == 'o' || answer == 'y';
}

// Two lowercase hex digits per byte, high nibble first: the byte 0xa7 gives "a7".
std::string HexDigest(const Sha1Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

// The progress while hashing: one line redrawn in place at a terminal, plain lines every
// couple of seconds elsewhere.
class HashProgress {
  public:
    HashProgress(const TorrentCreation& creation, bool quiet)
        : creation_(creation),
          quiet_(quiet),
          terminal_(isatty(STDOUT_FILENO) != 0),
          started_(MonotonicNanos()),
          shown_(terminal_ ? 0 : started_) {}

    void Show(bool last) {
        if (quiet_) return;
        const uint64_t now = MonotonicNanos();
        const uint64_t every = terminal_ ? 200'000'000 : 2'000'000'000;
        // The last call always draws, whatever the interval, so the final state is shown.
        if (!last && now - shown_ < every) return;
        shown_ = now;
        const uint64_t elapsed_ms = (now - started_) / 1'000'000;
        const uint64_t done = creation_.bytes_hashed();
        const uint64_t total = creation_.total_size();
        // Bytes per second: 50,000,000 bytes done in 2,500 ms gives 20,000,000. It is 0 in the
        // first millisecond, which avoids a division by zero.
        const uint64_t rate = elapsed_ms == 0 ? 0 : done * 1000 / elapsed_ms;
        char done_text[kDisplayTextSize];
        char total_text[kDisplayTextSize];
        char rate_text[kDisplayTextSize];
        char time_text[kDisplayTextSize];
        FormatSize(done_text, true, done);
        FormatSize(total_text, true, total);
        FormatSpeed(rate_text, rate);
        const uint32_t percent = creation_.Percent();
        if (terminal_) {
            constexpr int kBarWidth = 24;
            // At 50% the bar gets 50 * 24 / 100 = 12 '#' characters, and resize pads it to 24 with
            // '.'.
            const int filled = static_cast<int>(percent * kBarWidth / 100);
            std::string bar(static_cast<size_t>(filled), '#');
            bar.resize(kBarWidth, '.');
            // The ETA is the remaining bytes divided by the current rate, in seconds; it is 0
            // while the rate is still 0.
            const uint64_t left = rate == 0 ? 0 : (total - done) / rate;
            FormatDuration(time_text, static_cast<uint32_t>(left));
            // "\r" redraws from the line's start and "\x1b[K" erases what is left of a longer
            // earlier line.
            std::printf("\rHashing %3u%% [%s] %s of %s  %s  ETA %s\x1b[K", percent, bar.c_str(),
                        done_text, total_text, rate_text, time_text);
            // The newline keeps later output off the redrawn line.
            if (last) std::printf("\n");
        } else {
            FormatDuration(time_text, static_cast<uint32_t>(elapsed_ms / 1000));
            std::printf("Hashing %u%%  %s of %s  %s  elapsed %s\n", percent, done_text, total_text,
                        rate_text, time_text);
        }
        std::fflush(stdout);
    }

  private:
    const TorrentCreation& creation_;
    const bool quiet_;
    const bool terminal_;
    const uint64_t started_;
    uint64_t shown_;  // a plain line first after a pause: a short run needs only the last
};

// Hashes to the end or to a cancel; the disk thread's completions are delivered here.
void Hash(TorrentCreation& creation, bool quiet) {
    DiskConfig config;
    // The disk thread uses a default DiskConfig and lives only for the length of this call.
    DiskThread disk(config);
    disk.Start();
    {
        std::lock_guard lock(EngineLock);
        creation.Start(disk);
    }
    HashProgress progress(creation, quiet);
    while (!creation.done()) {
        pollfd p{disk.completion_event_fd(), POLLIN, 0};
        // The 100 ms timeout makes the signal flag and the progress get looked at about ten times
        // a second, even when no completion comes. The event fd is drained so that the next poll
        // waits again.
        if (::poll(&p, 1, 100) == 1) DrainEventFd(p.fd);
        {
            std::lock_guard lock(EngineLock);
            disk.DeliverCompletions();
        }
        // The flag stays set, so Cancel is called again on each later pass until the creation is
        // done.
        if (g_create_signal.load() != 0) creation.Cancel(kCreationCancelled);
        // No progress is drawn once the creation is cancelled or has failed; the pass in which
        // done() turns true draws the final line.
        if (creation.cancel_code() == 0) progress.Show(creation.done());
    }
}

// The seeding run finds a folder's files by the paths the .torrent gives once read back. A
// name that reading cleans (one holding ':' or '\', say) would send it to a file that is not
// there; the first such file, or "" when there is none. A single file keeps its real name.
std::string RenamedOnReading(const std::string& torrent_path, const CreationSource& source) {
    if (!source.layout.multi_file) return std::string();
    const std::unique_ptr<Metainfo> loaded = TorrentLoad(torrent_path);
    // A .torrent that cannot be read back gives its own path as the offending name, so seeding is
    // refused.
    if (!loaded) return torrent_path;
    const std::vector<FileStorageEntry>& files = source.layout.files;
    for (size_t i = 0; i < files.size(); ++i) {
        // The paths are compared in order. A read-back list that is shorter counts as a
        // difference; extra read-back entries after a full match are not looked at.
        if (i >= loaded->files.size() || loaded->files[i].path != files[i].path) {
            return files[i].path;
        }
    }
    return std::string();
}

}  // namespace

CreateOutcome RunCreate(const CreateOptions& options) {
    CreateOutcome outcome;
    outcome.exit_code = kExitFailed;
    // Both paths are cleaned first, so the checks, the same-file test and the seeding run's
    // complete_data all use that form.
    const std::string source_path = CleanAbsolutePath(options.source);
    const std::string output_path = CleanAbsolutePath(options.output);

    // The checks in the desktop dialog's order: the source exists, the tracker, the files.
    if (const std::string text = CheckCreationPath(source_path); !text.empty()) {
        Complain(text);
        return outcome;
    }
    for (const std::string& url :
         options.trackers.empty() ? std::vector<std::string>{""} : options.trackers) {
        if (const std::string text = CheckCreationTracker(url); !text.empty()) {
            Complain(text + (url.empty() ? " (--tracker http://...)" : ": " + url));
            outcome.exit_code = 2;
            return outcome;
        }
    }
    // AskManyFiles runs only if the listing calls back with its question.
    const CreationSource source =
        ListCreationSource(source_path, [&] { return AskManyFiles(options.yes); });
    // The left-out entries are named before the status is looked at, even when the listing is then
    // refused.
    for (const CreationLeftOut& left : source.left_out) {
        Complain("left out " + left.path + ": " + ErrorText(left.error));
    }
    switch (source.status) {
        case CreationSourceStatus::kOk:
            break;
        case CreationSourceStatus::kRefused:
            Complain(source.message);
            return outcome;
        case CreationSourceStatus::kAbandoned:
            Complain("cancelled: nothing written");
            return outcome;
        case CreationSourceStatus::kUnusable:
            Complain(source_path + ": neither a file nor a folder that can be read");
            return outcome;
    }
    // A torrent without part of what was asked for is made only when asked for in so many
    // words: the person may not notice what is missing until a downloader does.
    if (!source.left_out.empty() && !options.yes) {
        Complain(std::to_string(source.left_out.size()) +
                 (source.left_out.size() == 1 ? " entry" : " entries") +
                 " could not be read: nothing written (--yes makes the torrent without them)");
        return outcome;
    }
    // Only a single-file source can lie at the output's own path; a folder's path is never a file
    // that could be replaced.
    if (!source.layout.multi_file && output_path == source_path) {
        Complain(output_path + ": the .torrent would replace the file it describes");
        return outcome;
    }
    // A folder that cannot take the .torrent is found out now rather than after the hashing.
    std::string output_folder = output_path;
    // PathParent cuts output_folder down to its parent in place. Write and search permission are
    // then checked there, and errno from access gives the reason.
    PathParent(output_folder);
    if (::access(output_folder.c_str(), W_OK | X_OK) != 0) {
        Complain(StrFormatDup(kCreationSaveErrorFormat, output_path.c_str()) + " " +
                 ErrorText(ErrorFromErrno(errno)));
        return outcome;
    }

    TorrentCreation creation(source, CreationPieceSize(options.piece_choice, source.total_size));
    if (!options.run.quiet) {
        char size_text[kDisplayTextSize];
        char piece_text[kDisplayTextSize];
        FormatSize(size_text, true, source.total_size);
        FormatSize(piece_text, false, creation.piece_size());
        PrintLine(stdout, "%s: %zu file%s, %s, %u piece%s of %s", source.layout.name.c_str(),
                  source.layout.files.size(), source.layout.files.size() == 1 ? "" : "s", size_text,
                  creation.piece_count(), creation.piece_count() == 1 ? "" : "s", piece_text);
        std::fflush(stdout);
    }
    // The flag is cleared before the handler is installed, so an earlier signal cannot cancel this
    // hash. The handler is reset right after Hash.
    g_create_signal.store(0);
    SetStopSignalHandler(OnCreateSignal, false);
    Hash(creation, options.run.quiet);
    ResetStopSignalHandler();

    if (const int code = creation.cancel_code(); code != 0) {
        if (code == kCreationCancelled) {
            Complain("cancelled: nothing written");
            // 128 plus the signal number: 143 for SIGTERM (15), and 130 (SIGINT, 2) for any other
            // signal.
            outcome.exit_code = g_create_signal.load() == SIGTERM ? 143 : 130;
        } else {
            // Any other nonzero code is an ErrorCode from the hashing and is printed with its
            // text.
            Complain(std::string(kCreationHashErrorText) + " " +
                     ErrorText(static_cast<ErrorCode>(code)));
        }
        return outcome;
    }
    CreationMetainfoInput input;
    input.trackers = options.trackers;
    input.comment = options.comment;
    input.private_torrent = options.private_torrent;
    // The creation date is taken after the hashing, at the time of writing.
    input.creation_date = UnixTimeNow();
    const BValue metainfo = BuildCreatedMetainfo(creation, input);
    if (const std::string text = SaveCreatedTorrent(metainfo, output_path); !text.empty()) {
        Complain(text);
        return outcome;
    }
    const BValue* info = BDictFind(metainfo, "info");
    // The info hash is the SHA-1 of the bencoded "info" dictionary, as BitTorrent defines it.
    PrintLine(stdout, "Created %s, info hash %s", output_path.c_str(),
              HexDigest(Sha1Hash(BEncode(*info))).c_str());
    std::fflush(stdout);

    // This check comes after the .torrent is written, so a refusal leaves the file in place but
    // exits with 1.
    if (options.seed) {
        if (const std::string renamed = RenamedOnReading(output_path, source); !renamed.empty()) {
            Complain("cannot seed from " + source_path + ": '" + renamed +
                     "' is named differently once the .torrent is read back");
            return outcome;
        }
    }
    outcome.exit_code = 0;
    if (options.seed) {
        // A copy of the run options, with the new .torrent as its only torrent and the source as
        // its complete data, lets the caller seed without hashing again.
        CliOptions run = options.run;
        run.torrents = {output_path};
        run.complete_data = source_path;
        outcome.seed_run = std::move(run);
    }
    return outcome;
}

}  // namespace kv
