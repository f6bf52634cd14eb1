/*
 * Holds the prompt and notice handlers behind one mutex and passes AskUser and ShowNotice calls to
 * them.
 */
#include "util/front_end.h"

#include <cstdio>
#include <mutex>

#include "util/terminal_text.h"

namespace kv {
namespace {

std::mutex g_mutex;
PromptHandler g_prompt;
NoticeHandler g_notice;

}  // namespace

void SetPromptHandler(PromptHandler handler) {
    std::lock_guard lock(g_mutex);
    g_prompt = std::move(handler);
}

void SetNoticeHandler(NoticeHandler handler) {
    std::lock_guard lock(g_mutex);
    g_notice = std::move(handler);
}

PromptAnswer AskUser(const Prompt& prompt) {
    PromptHandler handler;
    {
        std::lock_guard lock(g_mutex);
        // The handler is copied under the lock and called after the lock is released. A handler
        // that waits for a person therefore does not block SetPromptHandler or other callers.
        handler = g_prompt;
    }
    return handler ? handler(prompt) : prompt.default_answer;
}

void ShowNotice(std::string_view text) {
    NoticeHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_notice;
    }
    if (handler) {
        handler(text);
    } else {
        PrintLine(stderr, "%.*s", static_cast<int>(text.size()), text.data());
    }
}

}  // namespace kv
