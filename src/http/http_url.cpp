#include "http/http_url.h"

#include "util/encoding.h"
#include "util/url_check.h"

namespace kv {

HttpUrl ParseHttpUrl(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    constexpr std::string_view kTlsScheme = "https://";
    HttpUrl parsed;
    if (!UrlUsable(url)) return parsed;
    std::string_view rest;
    if (url.starts_with(kScheme)) {
        rest = url.substr(kScheme.size());
    } else if (url.starts_with(kTlsScheme)) {
        rest = url.substr(kTlsScheme.size());
        parsed.tls = true;
        parsed.port = 443;
    } else {
        return parsed;
    }
    parsed.full = std::string(url);

    // Without any '/', the whole rest is the authority and path stays unset, so target() gives
    // "/".
    const size_t slash = rest.find('/');
    std::string_view authority = rest;
    if (slash != std::string_view::npos) {
        parsed.path = std::string(rest.substr(slash));
        authority = rest.substr(0, slash);
    }
    // Only an '@' before the path separates credentials; one inside the path is data.
    const size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        parsed.credentials = Base64Encode(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    // A port written in the URL replaces the scheme's default, 443 included; with no colon the
    // default stays.
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        // UrlUsable has made sure these are the digits of a port from 1 to 65535.
        uint32_t port = 0;
        for (char c : authority.substr(colon + 1)) {
            if (c < '0' || c > '9') break;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        parsed.port = static_cast<uint16_t>(port);
        authority = authority.substr(0, colon);
    }
    // An authority such as ":8080" or "u@" leaves host empty, so the URL stays invalid even though
    // full is set.
    parsed.host = std::string(authority);
    return parsed;
}

}  // namespace kv
