// The one road from core code to the person at the screen.
//
// A few situations below the user interface need an answer or must show a message: the
// out-of-memory notice, Retry/Cancel when the settings or resume file cannot be written, the
// first-run question. Core code never includes Qt; it calls AskUser() or ShowNotice(), and the
// front end in use (the Qt window or the terminal program) installs handlers that answer.
//
// Threads: any thread may call both. A handler must be safe to call from any thread; the Qt
// front end forwards to its UI thread and waits for the answer there. Without handlers,
// AskUser() returns the box's default answer and ShowNotice() writes to stderr.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kv {

enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class PromptIcon { kInformation, kQuestion, kWarning, kError };
enum class PromptAnswer { kOk, kCancel, kYes, kNo, kRetry };

struct Prompt {
    std::string text;
    PromptButtons buttons = PromptButtons::kOk;
    PromptIcon icon = PromptIcon::kInformation;
    PromptAnswer default_answer = PromptAnswer::kOk;  // the answer when nobody can be asked
};

using PromptHandler = std::function<PromptAnswer(const Prompt&)>;
using NoticeHandler = std::function<void(std::string_view text)>;

// Installs the front end's handlers; an empty function restores the default behaviour.
void SetPromptHandler(PromptHandler handler);
void SetNoticeHandler(NoticeHandler handler);

// Asks and blocks until answered. Must not be called while holding EngineLock from the
// network thread (the answer may take a person's time).
PromptAnswer AskUser(const Prompt& prompt);

// Shows a message without waiting for it to be read.
void ShowNotice(std::string_view text);

}  // namespace kv
