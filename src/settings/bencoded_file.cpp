#include "settings/bencoded_file.h"

#include "os/clock.h"
#include "os/error_code.h"
#include "os/file.h"
#include "util/front_end.h"

namespace kv {
namespace {

constexpr int kAttemptsBeforeAsking = 5;
constexpr uint32_t kRetryDelayMs = 200;

// Decodes the dictionary that starts at `p` one entry at a time and stops at the first entry
// that does not decode; salvages that entry's own dictionary while depth allows.
void SalvageEntries(const char* p, const char* end, int depth, BValue& out) {
    BMakeDict(out);
    if (p >= end || *p != 'd') return;
    ++p;
    while (p < end && *p != 'e') {
        BValue key;
        const char* after_key = BDecode(p, end, key);
        if (!after_key || !key.IsString()) return;
        BValue value;
        const char* after_value = BDecode(after_key, end, value);
        if (!after_value) {
            if (depth > 1 && after_key < end && *after_key == 'd') {
                SalvageEntries(after_key, end, depth - 1, value);
                out.dict().push_back(BEntry{key.string(), std::move(value)});
            }
            return;
        }
        out.dict().push_back(BEntry{key.string(), std::move(value)});
        p = after_value;
    }
}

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

BValue DecodeDictionarySalvaging(std::string_view bytes, int depth, bool* complete) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    BValue whole;
    if (BDecode(begin, end, whole) && whole.IsDict()) {
        *complete = true;
        return whole;
    }
    *complete = false;
    BValue salvaged;
    SalvageEntries(begin, end, depth, salvaged);
    return salvaged;
}

}  // namespace kv
