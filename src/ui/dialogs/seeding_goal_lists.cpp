/*
 * Holds the same ratio and seeding-time goals as bare numbers and builds each entry's label from
 * its number rather than storing the text.
 */
#include "ui/dialogs/seeding_goal_lists.h"

namespace kv {
namespace {

constexpr uint32_t kRatioGoals[] = {0, 500, 750, 1000, 1250, 1500, 2000, 2500, 3000, 4000};
constexpr uint32_t kSeedTimeGoals[] = {0,     5400,  7200,  10800,  14400, 18000,
                                       21600, 25200, 28800, 32400,  36000, 43200,
                                       57600, 72000, 86400, 108000, 129600};
constexpr const char* kIgnore = "(Ignore)";

}  // namespace

std::span<const uint32_t> RatioGoals() {
    return kRatioGoals;
}

std::span<const uint32_t> SeedTimeGoals() {
    return kSeedTimeGoals;
}

std::string RatioGoalText(uint32_t goal) {
    if (goal == 0) return kIgnore;
    // Integer division drops the last digit, so 1250 gives "<= 125%" and 1255 gives "<= 125%" as
    // well.
    return "<= " + std::to_string(goal / 10) + "%";
}

std::string SeedTimeGoalText(uint32_t goal) {
    if (goal == 0) return kIgnore;
    // Under two hours the label counts minutes, so 5400 gives "<= 90 minutes", while 7200 gives
    // "<= 2 hours" and 108000 gives "<= 30 hours".
    if (goal < 7200) return "<= " + std::to_string(goal / 60) + " minutes";
    return "<= " + std::to_string(goal / 3600) + " hours";
}

int SeedGoalIndex(std::span<const uint32_t> goals, uint32_t goal) {
    // Scans from the end and returns the first goal not above `goal`, relying on the goals rising.
    // For example, 20000 in SeedTimeGoals stops at 18000, index 5.
    for (size_t i = goals.size(); i-- > 0;) {
        if (goals[i] <= goal) return static_cast<int>(i);
    }
    return 0;
}

}  // namespace kv
