// The update check: asks the update server (the `update_server` setting; empty, the default,
// contacts nothing) whether a newer version exists, acts on its reply, downloads an accepted
// update and its detached signature ("<download address>.sig"), and installs it only when
// the signature verifies (platform/update_signature.h) and the program may replace itself.
//
// Threads: UpdateCheck and the download run their transfers on the network thread, whose
// completions only fill the process-wide records below. UpdateReply and UpdateDownloadDone run
// on the front end's thread from its timer; they ask and tell through the prompt hook
// (util/front_end.h) and must be called without EngineLock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

class NetworkThread;

inline constexpr int kUpdateAutomatic = 1;
inline constexpr int kUpdateFromMenu = 2;

// The request's address for a check in `mode`; "" when no update server is set.
std::string UpdateRequestUrl(int mode);

// Starts a check; called with EngineLock held. False when no update server is set (nothing is
// contacted) or a check is already running.
bool UpdateCheck(NetworkThread& net, int mode);

// What the timer looks at: a reply (or failure) waiting for UpdateReply, a finished download
// waiting for UpdateDownloadDone.
bool UpdateReplyWaiting();
bool UpdateDownloadWaiting();

struct UpdateReplyOutcome {
    std::optional<std::string> page;  // a web page the reply asks to open
    bool quit = false;                // "die": end the program with exit code 1
};

// Acts on the reply: shows "info", asks "u.msg" and on Yes starts the download (taking
// EngineLock itself), keeps "k" and a declined version in the settings. `check_state` is the
// window's: kUpdateFromMenu shows a failure, an automatic check fails silently.
// The download goes to a file in `settings_dir` while it runs.
UpdateReplyOutcome UpdateReply(NetworkThread& net, int check_state,
                               const std::string& settings_dir);

struct UpdateDoneOutcome {
    bool exit = false;                // the updater runs: the program must exit now
    std::optional<std::string> page;  // the person chose to fetch the update by hand
};

// Installs a finished download when it is whole, signed and the program may replace itself
// (the updater is started from a file in `settings_dir`); otherwise says why.
UpdateDoneOutcome UpdateDownloadDone(const std::string& settings_dir,
                                     const std::string& executable);

// The part of UpdateDownloadDone after the download was found whole: the signature check, the
// place check and the start of the updater.
UpdateDoneOutcome UpdateInstallVerified(const std::string& data, const std::string& signature,
                                        int32_t version, const std::string& settings_dir,
                                        const std::string& executable);

}  // namespace kv
