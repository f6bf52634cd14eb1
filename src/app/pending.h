// Stand-ins for the settings records and the random generator until the libraries that own
// them are linked into start-up. They live under names of their own so that nothing clashes
// with the real ones; each use is a call that moves over unchanged once they are in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv::pending {

// Only the rows start-up reads or writes, with their defaults.
struct Settings {
    std::array<uint8_t, 16> gu{};  // the installation identifier
    uint8_t rand_port_on_start = 0;
    int32_t bind_port = 32459;
};

// Leaves every row at its default.
void SettingsLoad(const std::string& settings_dir, Settings& settings);
// Always "Full speed".
uint8_t ScheduleModeNow(const Settings& settings);
// Hands nothing to the engine yet.
void SettingsApply(const Settings& settings, uint8_t schedule_mode);

void RandomSeed(uint32_t seed);
uint32_t RandomNext();

}  // namespace kv::pending
