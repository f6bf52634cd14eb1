/*
 * Tests two start-up steps. The first is the first-run question about shortcuts, seen through a
 * prompt handler that records each prompt and gives the same answer every time. The second is
 * whether bind_port is replaced by a random port.
 */
#include "frontend/startup.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/front_end.h"

namespace kv {
namespace {

class PromptRecorder {
  public:
    explicit PromptRecorder(PromptAnswer answer) {
        SetPromptHandler([this, answer](const Prompt& p) {
            prompts.push_back(p);
            return answer;
        });
    }
    // Clears the handler so that later prompts do not call into a destroyed recorder.
    ~PromptRecorder() { SetPromptHandler(nullptr); }
    std::vector<Prompt> prompts;
};

TEST(StartupTest, FirstRunAsksForShortcutsOnce) {
    PromptRecorder recorder(PromptAnswer::kNo);
    OfferShortcutsOnFirstRun(false);
    EXPECT_TRUE(recorder.prompts.empty());
    OfferShortcutsOnFirstRun(true);
    ASSERT_EQ(recorder.prompts.size(), 1u);
    const Prompt& p = recorder.prompts[0];
    EXPECT_EQ(p.text,
              "Welcome to Kavolin!\r\n\r\nDo you want to create a shortcut to Kavolin on your "
              "desktop and on the start menu?");
    EXPECT_EQ(p.buttons, PromptButtons::kYesNo);
    EXPECT_EQ(p.icon, PromptIcon::kQuestion);
}

TEST(StartupTest, RandomPortIsStoredInBindPortOnlyWhenAsked) {
    Settings settings;
    settings.bind_port = 32459;
    RandomizePortIfAsked(settings, 1);
    EXPECT_EQ(settings.bind_port, 32459);
    settings.rand_port_on_start = 1;
    RandomizePortIfAsked(settings, 1);
    // With rand_port_on_start set, tick 1 gives 3559, the same value RandomStartPort(1) gives in
    // the identity test.
    EXPECT_EQ(settings.bind_port, 3559);
}

}  // namespace
}  // namespace kv
