/*
 * Holds two fixed tables of label and value pairs, one for the ratio goal in per mille and one for
 * the seeding time in seconds, each starting with (Ignore) at 0 and rising. FillSeedingGoal lists
 * a table's labels in a combo box in table order. SelectSeedingGoal and SeedingGoalValue then map
 * between a stored value and a combo index, so both must be given the same table that filled the
 * box.
 */
#include "ui/dialogs/seeding_goal_choices.h"

namespace kv {
namespace {

constexpr SeedingGoalChoice kRatio[] = {
    {"(Ignore)", 0},   {"<= 50%", 500},   {"<= 75%", 750},   {"<= 100%", 1000}, {"<= 125%", 1250},
    {"<= 150%", 1500}, {"<= 200%", 2000}, {"<= 250%", 2500}, {"<= 300%", 3000}, {"<= 400%", 4000},
};

constexpr SeedingGoalChoice kTime[] = {
    {"(Ignore)", 0},         {"<= 90 minutes", 5400}, {"<= 2 hours", 7200},
    {"<= 3 hours", 10800},   {"<= 4 hours", 14400},   {"<= 5 hours", 18000},
    {"<= 6 hours", 21600},   {"<= 7 hours", 25200},   {"<= 8 hours", 28800},
    {"<= 9 hours", 32400},   {"<= 10 hours", 36000},  {"<= 12 hours", 43200},
    {"<= 16 hours", 57600},  {"<= 20 hours", 72000},  {"<= 24 hours", 86400},
    {"<= 30 hours", 108000}, {"<= 36 hours", 129600},
};

}  // namespace

std::span<const SeedingGoalChoice> SeedRatioChoices() {
    return kRatio;
}

std::span<const SeedingGoalChoice> SeedTimeChoices() {
    return kTime;
}

void FillSeedingGoal(QComboBox& list, std::span<const SeedingGoalChoice> choices) {
    list.clear();
    for (const SeedingGoalChoice& choice : choices)
        list.addItem(QString::fromUtf8(choice.text));
}

void SelectSeedingGoal(QComboBox& list, std::span<const SeedingGoalChoice> choices, int32_t value) {
    int index = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].value <= value) index = static_cast<int>(i);
    list.setCurrentIndex(index);
}

int32_t SeedingGoalValue(const QComboBox& list, std::span<const SeedingGoalChoice> choices,
                         int32_t value) {
    const int index = list.currentIndex();
    // An empty combo reports index -1, and a box filled from a longer list can report an index
    // past this table; both return the caller's value unchanged.
    if (index < 0 || static_cast<size_t>(index) >= choices.size()) return value;
    return choices[static_cast<size_t>(index)].value;
}

}  // namespace kv
