// Decodes arbitrary bytes as the update server's reply. Whatever is accepted must keep the
// bounds the update relies on: an offer only with an http:// address, a size within the
// download bound, and pages only on http(s) addresses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/update_reply.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::optional<kv::UpdateReplyFields> reply = kv::UpdateReplyDecode(body);
    if (!reply) return 0;
    Check(body.size() <= kv::kUpdateReplyMaxBytes);
    if (reply->offer) {
        Check(reply->offer->url.starts_with("http://"));
        Check(reply->offer->size > 0 && reply->offer->size <= kv::kUpdateMaxSize);
    }
    if (reply->page)
        Check(reply->page->starts_with("http://") || reply->page->starts_with("https://"));
    return 0;
}
