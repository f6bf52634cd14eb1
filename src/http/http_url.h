// HttpUrl: the parts of an "http://" or "https://" URL that a request needs.
//
// "http[s]://[user:password@]host[:port][/path]": the scheme must be exactly "http://" or
// "https://" (which asks for TLS, port 443 by default) and the URL must pass UrlUsable
// (util/url_check.h: no control byte or space, a port from 1 to 65535); anything else leaves the
// URL invalid, which the client reports as "invalid url". Every URL the client fetches, redirects
// included, comes through here. The path runs from the first '/' after the scheme to the end, query
// included; the text before an
// '@' that precedes the path becomes Base64 credentials for Basic authorisation; a ':' in
// the host part starts a decimal port, else the port is 80. Pure code, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct HttpUrl {
    std::string host;                        // empty = not a usable URL
    std::optional<std::string> path;         // none means "/"
    std::optional<std::string> credentials;  // Base64 of "user:password"
    std::string full;                        // the whole URL, the target through an HTTP proxy
    uint16_t port = 80;
    bool tls = false;  // "https://"

    // The port a Host header may leave out.
    uint16_t default_port() const { return tls ? 443 : 80; }

    bool valid() const { return !host.empty(); }
    // What the request line asks for directly: the path, or "/".
    std::string_view target() const { return path ? std::string_view(*path) : "/"; }
};

HttpUrl ParseHttpUrl(std::string_view url);

}  // namespace kv
