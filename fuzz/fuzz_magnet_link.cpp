// Parses arbitrary text as a magnet link. What is accepted must keep its bounds, and its
// formatted form must parse back to the same parts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/magnet_link.h"
#include "util/url_check.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = kv::ParseMagnetLink(text);
    if (!link) return 0;
    Check(size <= kv::kMaxMagnetLength);
    Check(link->name.size() <= kv::kMaxMagnetNameLength);
    Check(link->trackers.size() <= kv::kMaxMagnetTrackers);
    Check(link->peers.size() <= kv::kMaxMagnetPeers);
    for (const std::string& url : link->trackers)
        Check(kv::UrlUsable(url));
    for (const char c : link->name)
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    // Escaping may make a link near the bound longer than the bound; those are not compared.
    const std::string formatted = kv::FormatMagnetLink(*link);
    if (formatted.size() > kv::kMaxMagnetLength) return 0;
    const auto again = kv::ParseMagnetLink(formatted);
    Check(again && again->info_hash == link->info_hash && again->trackers == link->trackers &&
          again->peers == link->peers && again->name == link->name);
    return 0;
}
