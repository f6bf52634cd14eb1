// After a crash: the restarted program ("/RECOVER <dump>") asks whether to send the dump, and
// sends it only after Yes, with a blocking POST of its own in a thread beside the front end.
//
// The crash server is the `crash_server` setting, an http:// address; empty (the default)
// means none, and then nothing is offered for sending.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frontend/command_line.h"

namespace kv {

enum class CrashRecoveryChoice {
    kSend,   // Yes: send the dump, then run on
    kRunOn,  // No: run on without sending
    kEnd,    // Cancel: end
};

// Asks the person through the front end's prompt. Nobody to ask means run on, sending nothing.
CrashRecoveryChoice CrashRecoveryAsk(const std::string& dump_path, const std::string& server);

using CrashUploadStarter = std::function<void(std::string dump_path, std::string server)>;

// The restart's own step for "/RECOVER <dump>" (nothing for other command lines): asks, and
// after Yes hands the dump to `start_upload`. False when the person chose to end.
bool CrashRecoveryRun(const CommandLine& command_line, const std::string& server,
                      const CrashUploadStarter& start_upload);

// Sends the dump: POST <server>/crash.php?ver=1171 with the file as the body. Returns "" on
// success, else the reason (at most 99 characters). Blocks for a bounded time.
std::string CrashUpload(const std::string& dump_path, const std::string& server);

// CrashUpload in a thread of its own; its failure is taken by CrashUploadErrorTake.
void CrashUploadStart(std::string dump_path, std::string server);

// The upload's failure text, once; nullopt while there is none (or it is still running).
std::optional<std::string> CrashUploadErrorTake();

// The message shown for a failure text.
std::string CrashUploadErrorMessage(const std::string& error);

}  // namespace kv
