// The one check of every URL that comes from outside (a .torrent, resume.dat, a redirect, the
// command line, a hand-over, a setting) before the program builds a request from it.
//
// A URL goes into a request line as it is, so a CR or LF in it would end the line and let the
// rest be read as headers or a second request; a space would end the request target. Bytes
// below 0x21 and DEL are therefore refused outright, not escaped: a URL holding them is not
// one its author could have typed. After "scheme://", the authority (up to the first '/')
// must name a host, hold at most one '@', and its first ':' after that must be
// followed by a decimal port from 1 to 65535 and nothing else (a 16-bit field would wrap :99999 to
// 34463). Pure code, any thread.
#pragma once

#include <string_view>

namespace kv {

// Why the URL cannot be used, as a short text ("holds a control character or a space",
// "has a port outside 1-65535", ...); null when it can.
const char* UrlProblem(std::string_view url);

inline bool UrlUsable(std::string_view url) {
    return UrlProblem(url) == nullptr;
}

}  // namespace kv
