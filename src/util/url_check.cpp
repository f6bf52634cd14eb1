#include "util/url_check.h"

namespace kv {
namespace {

bool SchemeChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme's length when the URL starts with "scheme://", else 0.
size_t SchemeLength(std::string_view url) {
    size_t i = 0;
    while (i < url.size() && SchemeChar(url[i], i == 0))
        ++i;
    return i > 0 && url.substr(i, 3) == "://" ? i : 0;
}

}  // namespace

const char* UrlProblem(std::string_view url) {
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return "holds a control character or a space";
    }
    const size_t scheme = SchemeLength(url);
    if (scheme == 0) return nullptr;  // no authority to look at; callers check the scheme
    std::string_view authority = url.substr(scheme + 3);
    // The HTTP client ends the authority at the first '/' only, so the port checked here is
    // the port it would use.
    authority = authority.substr(0, authority.find('/'));
    if (const size_t at = authority.find('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.find('@') != std::string_view::npos) return "has more than one '@'";
    }
    // The port follows the first ':', as the HTTP client reads it; the program speaks IPv4
    // only, so a bracketed IPv6 literal has no meaning here and fails as a port.
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        has_port = true;
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return "has no host";
    if (has_port) {
        if (port.empty() || port.size() > 5) return "has a port outside 1-65535";
        unsigned value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return "has a port that is not a number";
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value < 1 || value > 65535) return "has a port outside 1-65535";
    }
    return nullptr;
}

}  // namespace kv
