// The two seeding-goal lists (share ratio and seeding time) that the torrent properties and
// the preferences offer: their entries and the entry a goal shows as.
//
// Threads: any (constant tables).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv {

// Goals in thousandths of the share ratio; entry 0 is "(Ignore)".
std::span<const uint32_t> RatioGoals();
// Goals in seconds of seeding; entry 0 is "(Ignore)".
std::span<const uint32_t> SeedTimeGoals();

std::string RatioGoalText(uint32_t goal);     // "<= 150%"
std::string SeedTimeGoalText(uint32_t goal);  // "<= 90 minutes", "<= 2 hours"

// The last entry whose goal is not greater than `goal` (the first when none fits).
int SeedGoalIndex(std::span<const uint32_t> goals, uint32_t goal);

}  // namespace kv
