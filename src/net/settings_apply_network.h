// SettingsApply: hands the Settings record's values to the engine and the network core.
//
// The records' part (g_settings into g_net_config and g_engine_config) is SettingsApplyTo of
// settings/settings_apply.h; here it is joined by the network side: the listener is reopened
// when the bind address or port changed (or was never opened), and the IP filter is loaded
// from the settings directory when its file changed, or emptied when `ipfilter` is off.
//
// The network thread is the one whose socket table holds the listener; it need not run yet
// (start-up applies the settings before it starts the loop). `settings_dir` ends with '/' or
// is empty for the current directory.
//
// Threads: the user-interface thread, at start-up, after the preferences change and whenever
// the schedule mode changes. Both functions hold EngineLock for their whole run (callers may
// already hold it); the caller refreshes its views after they return.
#pragma once

#include <cstdint>
#include <string>

#include "settings/net_config.h"
#include "settings/settings_apply.h"

namespace kv {

class NetworkThread;

// The whole apply on the process records, then its network side.
void SettingsApply(NetworkThread& net, const std::string& settings_dir, uint8_t schedule_mode);

// The network side of an apply: stores the new configuration, reopens the listener on the
// engine configuration's bind address and port when the result says so, and loads or clears
// the IP filter.
void SettingsApplyNetwork(NetworkThread& net, const std::string& settings_dir,
                          const NetConfig& config, const SettingsApplyResult& result);

}  // namespace kv
