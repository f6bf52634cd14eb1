// SettingsApplyTo: the records' part of SettingsApply, which hands the Settings record's
// values to the engine and the network core. SettingsApply itself, with the listener and the
// IP filter, is the network core's (net/settings_apply_network.h).
//
// Units: settings hold rates in kB/s; NetConfig holds bytes per second (x 1024), 0 meaning
// unlimited. The schedule mode is the sched_table cell in force (kScheduleFullSpeed,
// kScheduleLimited, kScheduleTurnOff), or full speed while the scheduler is off; the main
// window computes it and passes it in.
//
// Threads: SettingsApply runs on the user-interface thread, at start-up, after the
// preferences change and whenever the schedule mode changes, holding EngineLock for its whole
// run; the caller refreshes its views after it returns.
#pragma once

#include <cstdint>

#include "settings/engine_config.h"
#include "settings/net_config.h"
#include "settings/settings.h"

namespace kv {

// What the network side has to do after the records are filled.
struct SettingsApplyResult {
    bool listener_changed = false;  // bind address or port differ from the ones in use
    bool use_ipfilter = false;      // load ipfilter.dat (when changed); otherwise clear the filter
};

// The global rate limits in force, in kB/s (0 or less: none): the scheduler's while it limits
// or turns off, the user's otherwise. The status bar shows them as SettingsApplyTo applies them.
struct RateLimitsKb {
    int32_t upload = 0;
    int32_t download = 0;
};
RateLimitsKb RateLimitsInForce(const Settings& settings, uint8_t schedule_mode);

// Fills the network configuration and the engine record from the settings. Pure apart from
// the records it is given: no lock, no I/O. `net` starts as the configuration in force; the
// fields the settings do not control keep their values.
SettingsApplyResult SettingsApplyTo(const Settings& settings, uint8_t schedule_mode, NetConfig& net,
                                    EngineConfig& engine);

}  // namespace kv
