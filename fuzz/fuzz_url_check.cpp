// The URL check against the HTTP client's own reading of a URL: whatever passes holds no byte
// that could end a request line, and its port is the one the client reads, never wrapped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/http_url.h"
#include "util/url_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    for (const std::string& url : {text, "http://" + text}) {
        const bool usable = kv::UrlUsable(url);
        const kv::HttpUrl parsed = kv::ParseHttpUrl(url);
        if (parsed.valid() && !usable) std::abort();
        if (!usable) continue;
        for (const char c : url) {
            const auto b = static_cast<unsigned char>(c);
            if (b <= 0x20 || b == 0x7F) std::abort();
        }
        if (!parsed.valid()) continue;
        if (parsed.port == 0) std::abort();
        // The request head has exactly the line ends the client writes itself.
        for (const bool proxy : {false, true}) {
            const std::string head = kv::HttpRequestHead(parsed, proxy);
            const size_t first_line = head.find("\r\n");
            const std::string_view line(head.data(), first_line);
            if (line.find('\r') != std::string_view::npos ||
                line.find('\n') != std::string_view::npos || !line.ends_with(" HTTP/1.1")) {
                std::abort();
            }
        }
    }
    return 0;
}
