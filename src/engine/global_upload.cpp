#include "engine/global_upload.h"

#include <algorithm>

#include "settings/net_config.h"

namespace kv {

GlobalUploadState GlobalUploadNow() {
    GlobalUploadState state;
    state.limit = static_cast<uint32_t>(std::max(g_net_config.upload_limit, 0));
    // The smoothed global upload rate belongs to the bandwidth limiter; until it measures
    // one, the limit counts as unused.
    state.rate = 0;
    return state;
}

}  // namespace kv
