// The seeding-goal drop-downs: the ratio and the seeding time a torrent seeds to, each a
// list of fixed choices. A stored value that is no choice shows the last choice not above it.
#pragma once

#include <cstdint>
#include <span>

#include <QComboBox>

namespace kv {

struct SeedingGoalChoice {
    const char* text;
    int32_t value;
};

std::span<const SeedingGoalChoice> SeedRatioChoices();  // per mille
std::span<const SeedingGoalChoice> SeedTimeChoices();   // seconds

void FillSeedingGoal(QComboBox& list, std::span<const SeedingGoalChoice> choices);
// Selects the last choice whose value is not above `value` ((Ignore) when none).
void SelectSeedingGoal(QComboBox& list, std::span<const SeedingGoalChoice> choices, int32_t value);
// The selected choice's value, or `value` when nothing is selected.
int32_t SeedingGoalValue(const QComboBox& list, std::span<const SeedingGoalChoice> choices,
                         int32_t value);

}  // namespace kv
