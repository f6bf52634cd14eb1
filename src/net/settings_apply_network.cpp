#include "net/settings_apply_network.h"

#include <mutex>

#include "net/ip_filter.h"
#include "net/listener.h"
#include "net/network_thread.h"
#include "os/engine_lock.h"
#include "settings/engine_config.h"
#include "settings/settings.h"

namespace kv {

void SettingsApply(NetworkThread& net, const std::string& settings_dir, uint8_t schedule_mode) {
    std::lock_guard lock(EngineLock);
    NetConfig config = g_net_config;
    SettingsApplyResult result =
        SettingsApplyTo(g_settings, schedule_mode, config, g_engine_config);
    SettingsApplyNetwork(net, settings_dir, config, result);
}

void SettingsApplyNetwork(NetworkThread& net, const std::string& settings_dir,
                          const NetConfig& config, const SettingsApplyResult& result) {
    std::lock_guard lock(EngineLock);
    g_net_config = config;
    net.SetLowCpu(config.low_cpu != 0);
    // The connection limits need no step of their own: they live in the engine configuration,
    // which the records' part has refreshed, and are read through ConnectionLimitsNow().
    ListenerListen(net, g_engine_config.bind_address, g_engine_config.bind_port,
                   result.listener_changed);
    IpFilterApply(result.use_ipfilter, settings_dir);
}

}  // namespace kv
