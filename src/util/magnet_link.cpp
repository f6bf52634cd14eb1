/*
 * Reads a magnet URI into a MagnetLink and writes one back. ParseMagnetLink splits the query at
 * '&' and each part at '=', then unescapes each value. It keeps the first valid BitTorrent info
 * hash, the name, and trackers and peers up to their caps, with duplicates dropped. Helpers decode
 * hex or base32 hashes and dotted peer addresses. FormatMagnetLink writes the hash as 40
 * lower-case hex digits and escapes the name and trackers.
 */
#include "util/magnet_link.h"

#include <algorithm>

#include "util/encoding.h"
#include "util/ipv4.h"
#include "util/url_check.h"

namespace kv {
namespace {

// Base32 digit values in either case: letters give 0-25 and '2' to '7' give 26-31.
int Base32Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::optional<InfoHash> ParseInfoHash(std::string_view digits) {
    InfoHash hash{};
    if (digits.size() == 40) {
        for (size_t i = 0; i < 20; ++i) {
            const int high = HexDigitValue(digits[2 * i]);
            const int low = HexDigitValue(digits[2 * i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            hash[i] = static_cast<uint8_t>(high << 4 | low);
        }
        return hash;
    }
    if (digits.size() == 32) {
        // 32 digits of 5 bits are exactly 160 bits.
        uint32_t buffer = 0;
        int bits = 0;
        size_t out = 0;
        for (const char c : digits) {
            const int value = Base32Digit(c);
            if (value < 0) return std::nullopt;
            buffer = buffer << 5 | static_cast<uint32_t>(value);
            bits += 5;
            // After each output byte, fewer than 8 bits stay pending. The cast keeps only the low
            // byte of the shifted buffer, so the high bits the shift pushes out do not matter. 32
            // digits give exactly 20 bytes.
            if (bits >= 8) {
                bits -= 8;
                hash[out++] = static_cast<uint8_t>(buffer >> bits);
            }
        }
        return hash;
    }
    return std::nullopt;
}

std::optional<MagnetPeer> ParsePeer(const std::string& text) {
    const size_t colon = text.rfind(':');
    // The port must be 1 to 5 characters after the last colon; an empty port, or one of six or
    // more characters, is refused here.
    if (colon == std::string::npos || colon + 1 >= text.size() || colon + 6 < text.size()) {
        return std::nullopt;
    }
    uint32_t port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    const std::string host = text.substr(0, colon);
    // Only the dotted form: ParseIPv4 takes blanks and empty parts that no link writes.
    if (host.empty() || host.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    const uint32_t address = ParseIPv4(host);
    if (address == kInvalidIPv4 || !IsUnicastIPv4(address)) return std::nullopt;
    return MagnetPeer{address, static_cast<uint16_t>(port)};
}

// Letters, digits and "-._~" as they are, every other byte as "%xx".
void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
}

// Sets the reason text when the caller asked for one and returns no link, so each rejection is a
// single return.
std::optional<MagnetLink> Fail(std::string* why, const char* text) {
    if (why != nullptr) *why = text;
    return std::nullopt;
}

}  // namespace

bool IsMagnetLink(std::string_view text) {
    return StartsWithNoCase(text, "magnet:");
}

std::optional<MagnetLink> ParseMagnetLink(std::string_view uri, std::string* why) {
    if (!StartsWithNoCase(uri, "magnet:?")) return Fail(why, "is not a magnet link");
    // The length cap is checked before any part is parsed; substr(8) skips "magnet:?".
    if (uri.size() > kMaxMagnetLength) return Fail(why, "is too long");
    std::string_view rest = uri.substr(8);

    MagnetLink link;
    bool have_hash = false;
    bool bad_hash = false;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = part.substr(0, eq);
        const std::string_view raw = part.substr(eq + 1);

        // Numbered forms ("tr.1", "xt.2") count as the plain key.
        const std::string_view base = key.substr(0, key.find('.') == 2 ? 2 : key.size());
        // Only a key with a dot at index 2 is shortened: "tr.1" becomes "tr", while "x.pe" keeps
        // its full name. dn and x.pe are compared with the full key.
        if (base == "xt") {
            const std::string value = UrlUnescaped(raw, false);
            // '+' stays a '+' in the hash. The first good hash wins, and a bad one is reported
            // only when no good one appears anywhere in the link.
            if (have_hash || !StartsWithNoCase(value, "urn:btih:")) continue;
            if (std::optional<InfoHash> hash = ParseInfoHash(std::string_view(value).substr(9))) {
                link.info_hash = *hash;
                have_hash = true;
            } else {
                bad_hash = true;
            }
        } else if (key == "dn") {
            std::string name = UrlUnescaped(raw, true);
            // The name is cut to kMaxMagnetNameLength bytes, and its control bytes and DEL become
            // '_'.
            if (name.size() > kMaxMagnetNameLength) name.resize(kMaxMagnetNameLength);
            for (char& c : name) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
            }
            link.name = std::move(name);
        } else if (base == "tr") {
            std::string url = UrlUnescaped(raw, false);
            // A tracker is dropped when the list is full or UrlProblem reports a problem with it;
            // an exact duplicate is dropped too.
            if (link.trackers.size() >= kMaxMagnetTrackers || UrlProblem(url) != nullptr) continue;
            if (std::find(link.trackers.begin(), link.trackers.end(), url) == link.trackers.end()) {
                link.trackers.push_back(std::move(url));
            }
        } else if (key == "x.pe") {
            // The cap is checked before parsing, so unparsable peers do not use it up. Duplicates
            // are compared by address and port.
            if (link.peers.size() >= kMaxMagnetPeers) continue;
            const std::optional<MagnetPeer> peer = ParsePeer(UrlUnescaped(raw, false));
            if (peer &&
                std::find(link.peers.begin(), link.peers.end(), *peer) == link.peers.end()) {
                link.peers.push_back(*peer);
            }
        }
    }
    if (!have_hash) {
        return Fail(why, bad_hash ? "has an info hash that is neither 40 hex nor 32 base32 digits"
                                  : "names no BitTorrent info hash");
    }
    return link;
}

std::string FormatMagnetLink(const MagnetLink& link) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "magnet:?xt=urn:btih:";
    for (const uint8_t b : link.info_hash) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    if (!link.name.empty()) {
        out += "&dn=";
        AppendEscaped(out, link.name);
    }
    for (const std::string& tracker : link.trackers) {
        out += "&tr=";
        AppendEscaped(out, tracker);
    }
    // Peers need no escaping: FormatIPv4 and to_string write only digits and dots, joined by a
    // colon.
    for (const MagnetPeer& peer : link.peers)
        out += "&x.pe=" + FormatIPv4(peer.address) + ":" + std::to_string(peer.port);
    return out;
}

}  // namespace kv
