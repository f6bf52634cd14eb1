#include "settings/bencoded_file.h"

#include "os/clock.h"
#include "os/error_code.h"
#include "os/file.h"
#include "util/front_end.h"

namespace kv {
namespace {

constexpr int kAttemptsBeforeAsking = 5;
constexpr uint32_t kRetryDelayMs = 200;

// Reasons that may pass by themselves. On Linux nothing holds a file locked the way another
// process could elsewhere, so in practice the loop ends at once; the file vanishing in
// between is caught by the loop's existence test.
bool MayPass(ErrorCode error) {
    return error == kErrAccessDenied || error == kErrSharingViolation || error == kErrWouldBlock ||
           error == kErrFileNotFound || error == kErrPathNotFound;
}

}  // namespace

std::optional<std::string> ReadFileRetrying(const std::string& path) {
    int failures = 0;
    while (PathExists(path)) {
        ErrorCode error = kErrSuccess;
        if (auto bytes = FileReadAll(path, &error)) return bytes;
        if (!MayPass(error)) return std::nullopt;
        if (++failures >= kAttemptsBeforeAsking) {
            Prompt prompt;
            prompt.text =
                "The file '" + path + "' is in use by another process and can't be opened.";
            prompt.buttons = PromptButtons::kRetryCancel;
            prompt.icon = PromptIcon::kWarning;
            prompt.default_answer = PromptAnswer::kCancel;
            if (AskUser(prompt) != PromptAnswer::kRetry) return std::nullopt;
        }
        SleepMs(kRetryDelayMs);
    }
    return std::nullopt;
}

std::optional<BValue> LoadBencodedFile(const std::string& path) {
    auto bytes = ReadFileRetrying(path);
    if (!bytes) return std::nullopt;
    BValue value;
    const char* begin = bytes->data();
    if (!BDecode(begin, begin + bytes->size(), value)) return std::nullopt;
    return value;
}

}  // namespace kv
