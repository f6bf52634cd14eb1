// NetConfig: the network core's process-wide configuration, copied as a whole.
//
// The network thread reads it during its passes, which run under EngineLock; SettingsApply
// builds a new one from the settings and stores it under the same lock. Byte quantities are
// bytes and rates bytes per second (0 = unlimited).
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Proxy kinds: 0 none, then proxy_type + 1.
inline constexpr uint8_t kProxyNone = 0;
inline constexpr uint8_t kProxySocks4 = 1;
inline constexpr uint8_t kProxySocks5 = 2;
inline constexpr uint8_t kProxyHttpConnect = 3;
inline constexpr uint8_t kProxyHttp = 4;

inline constexpr uint16_t kDefaultProxyPort = 8000;

struct NetConfig {
    int32_t send_quantum = 1460;
    int32_t upload_limit = 0;
    int32_t upload_activity_threshold = 200;
    int32_t download_limit = 0;
    int32_t download_credit_floor = 200;
    int32_t download_minimum = 500;       // a throttled socket reads again above this balance
    int32_t slow_upload_limit = 0;        // upload limit while downloads run below...
    int32_t slow_download_threshold = 0;  // ...this rate; 0 = the rule is off
    uint8_t proxy_kind = kProxyNone;
    uint16_t proxy_port = 0;
    std::string proxy_host;  // used for HTTP requests only, never for peers
    uint8_t low_cpu = 0;
};

// The configuration in force. Guarded by EngineLock.
extern NetConfig g_net_config;

}  // namespace kv
