/*
 * Reads the upload limit in force and the upload rate from the configuration and the bandwidth
 * averages.
 */
#include "engine/global_upload.h"

#include "net/bandwidth.h"
#include "net/bandwidth_pass.h"
#include "settings/net_config.h"

namespace kv {

GlobalUploadState GlobalUploadNow() {
    GlobalUploadState state;
    const NetConfig& config = g_net_config;
    // The limit in force also depends on the current download average and the slow-download
    // threshold.
    state.limit = UploadLimitInForce(config.upload_limit, config.slow_upload_limit,
                                     config.slow_download_threshold, g_bandwidth.download_average);
    state.rate = g_bandwidth.upload_average;
    return state;
}

}  // namespace kv
