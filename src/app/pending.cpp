/*
 * Settings load as defaults, the schedule mode is always 0 and applying does nothing, while
 * RandomSeed and RandomNext share one fixed-seeded generator.
 */
#include "app/pending.h"

#include <random>

namespace kv::pending {
namespace {

std::mt19937 g_random(4357);

}  // namespace

void SettingsLoad(const std::string&, Settings& settings) {
    settings = Settings{};
}

uint8_t ScheduleModeNow(const Settings&) {
    return 0;
}

void SettingsApply(const Settings&, uint8_t) {}

void RandomSeed(uint32_t seed) {
    // Forcing the low bit makes seeds 0 and 1 give the same sequence.
    g_random.seed(seed | 1u);
}

uint32_t RandomNext() {
    return static_cast<uint32_t>(g_random());
}

}  // namespace kv::pending
