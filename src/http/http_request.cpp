/*
 * Builds the GET request head as one string ending in the blank line that closes the headers.
 */
#include "http/http_request.h"

namespace kv {

std::string HttpRequestHead(const HttpUrl& url, bool through_http_proxy) {
    std::string head = "GET ";
    head += through_http_proxy ? std::string_view(url.full) : url.target();
    head += " HTTP/1.1\r\nHost: ";
    head += url.host;
    // A port is written only when it differs from the scheme's default, so http on port 8080 gives
    // "Host: host:8080".
    if (url.port != url.default_port()) {
        head += ':';
        head += std::to_string(url.port);
    }
    head += "\r\nUser-Agent: Kavolin/1171\r\nAccept-Encoding: gzip\r\n";
    if (url.credentials) {
        head += "Authorization: Basic ";
        head += *url.credentials;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace kv
