#include "util/peer_client_name.h"

#include <string_view>

namespace kv {
namespace {

// How the four version characters of a "-XXvvvv-" id read.
enum class VersionRule : uint8_t {
    kRaw,           // as they stand: "2304"
    kThreeDigits,   // a.b.c, each a digit or a letter for 10 and up; the fourth is a build tag
    kFourDigits,    // a.b.c, and .d when the fourth is not 0
    kTransmission,  // 0.6, 0.72, 1.11+, 3.00, then 4.0.5 from version 4 on
    kTwoAndTwo,     // two two-digit numbers: "0202" is 2.02
};

struct ClientCode {
    std::string_view code;
    std::string_view name;
    VersionRule rule = VersionRule::kRaw;
};

// "-XXvvvv-" ids.
constexpr ClientCode kTwoLetterClients[] = {
    {"AG", "Ares"},
    {"AZ", "Azureus"},
    {"BB", "BitBuddy"},
    {"BC", "BitComet", VersionRule::kTwoAndTwo},
    {"BF", "Bitflu"},
    {"BI", "BiglyBT", VersionRule::kFourDigits},
    {"BT", "BitTorrent", VersionRule::kThreeDigits},
    {"BX", "Bittorrent X"},
    {"CT", "CTorrent"},
    {"DE", "Deluge", VersionRule::kFourDigits},
    {"FD", "Free Download Manager", VersionRule::kThreeDigits},
    {"FG", "FlashGet"},
    {"FW", "FrostWire", VersionRule::kThreeDigits},
    {"HL", "Halite", VersionRule::kThreeDigits},
    {"KG", "KGet"},
    {"KT", "KTorrent", VersionRule::kThreeDigits},
    {"KV", "Kavolin"},
    {"LT", "libtorrent", VersionRule::kFourDigits},
    {"lt", "rTorrent", VersionRule::kThreeDigits},
    {"MT", "MoonlightTorrent"},
    {"PI", "PicoTorrent", VersionRule::kThreeDigits},
    {"qB", "qBittorrent", VersionRule::kThreeDigits},
    {"SD", "Thunder"},
    {"SS", "SwarmScope"},
    {"SZ", "Shareaza"},
    {"TN", "Torrent .NET"},
    {"TR", "Transmission", VersionRule::kTransmission},
    {"TS", "TorrentStorm"},
    {"TX", "Tixati", VersionRule::kThreeDigits},
    {"UM", "uTorrent Mac", VersionRule::kThreeDigits},
    {"UT", "uTorrent", VersionRule::kThreeDigits},
    {"UW", "uTorrent Web", VersionRule::kThreeDigits},
    {"WD", "WebTorrent Desktop", VersionRule::kRaw},
    {"WW", "WebTorrent", VersionRule::kRaw},
    {"XL", "Xunlei"},
    {"XT", "XanTorrent"},
};

// "Xvvv----" ids.
constexpr ClientCode kOneLetterClients[] = {
    {"A", "ABC"},
    {"S", "Shadow"},
    {"T", "BitTornado"},
    {"U", "UPnP"},
};

std::string_view Lookup(std::span<const ClientCode> table, std::string_view code,
                        VersionRule* rule = nullptr) {
    for (const ClientCode& entry : table) {
        if (entry.code == code) {
            if (rule != nullptr) *rule = entry.rule;
            return entry.name;
        }
    }
    return {};
}

// A version character: 0-9, then A-Z for 10 to 35; -1 for anything else.
int VersionDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The version text of four characters by the client's rule; empty when they do not fit it.
std::string Version(std::string_view v, VersionRule rule) {
    const int a = VersionDigit(v[0]);
    const int b = VersionDigit(v[1]);
    const int c = VersionDigit(v[2]);
    const int d = VersionDigit(v[3]);
    auto number = [](char x, char y) { return (x - '0') * 10 + (y - '0'); };
    switch (rule) {
        case VersionRule::kRaw:
            return std::string(v);
        case VersionRule::kThreeDigits:
            if (a < 0 || b < 0 || c < 0) return {};
            return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
        case VersionRule::kFourDigits: {
            if (a < 0 || b < 0 || c < 0) return {};
            std::string text =
                std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
            // Appended, not "." + to_string(d): GCC 12 at -O3 warns (wrongly) of an overlap.
            if (d > 0) text.append(".").append(std::to_string(d));
            return text;
        }
        case VersionRule::kTransmission: {
            if (!IsDigit(v[0]) || !IsDigit(v[1]) || !IsDigit(v[2])) return {};
            if (v.substr(0, 3) == "000") return IsDigit(v[3]) ? std::string("0.") + v[3] : "";
            if (v.substr(0, 2) == "00") {
                if (!IsDigit(v[3])) return {};
                const int minor = number(v[2], v[3]);
                return std::string("0.") + (minor < 10 ? "0" : "") + std::to_string(minor);
            }
            if (v[0] <= '3') {
                // Up to 3.00: -TR111Z- is 1.11+ (a build after the release).
                const std::string plus = (v[3] == 'Z' || v[3] == 'X') ? "+" : "";
                return std::string(1, v[0]) + "." + v[1] + v[2] + plus;
            }
            const std::string tag = v[3] == 'Z' ? " (Dev)" : v[3] == 'B' ? " (Beta)" : "";
            return std::string(1, v[0]) + "." + v[1] + "." + v[2] + tag;
        }
        case VersionRule::kTwoAndTwo:
            for (char x : v)
                if (!IsDigit(x)) return {};
            {
                const int minor = number(v[2], v[3]);
                return std::to_string(number(v[0], v[1])) + "." + (minor < 10 ? "0" : "") +
                       std::to_string(minor);
            }
    }
    return {};
}

// aria2: "A2-" and the major, minor and patch numbers, each ended by '-': "A2-1-36-0-".
std::string Aria2Name(std::string_view id) {
    std::string version;
    size_t i = 3;
    for (int field = 0; field < 3; ++field) {
        const size_t start = i;
        while (i < id.size() && i - start < 3 && IsDigit(id[i]))
            ++i;
        if (i == start || i >= id.size() || id[i] != '-') return "aria2";
        if (field > 0) version += '.';
        version.append(id.substr(start, i - start));
        ++i;
    }
    return "aria2/" + version;
}

std::string RawName(std::span<const uint8_t, 20> id) {
    std::string text;
    for (uint8_t c : id) {
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::string NameFor(std::span<const uint8_t, 20> id) {
    const std::string_view text(reinterpret_cast<const char*>(id.data()), id.size());
    auto ch = [&](size_t i) { return text[i]; };
    auto chars = [&](size_t from, size_t count) { return std::string(text.substr(from, count)); };

    if (ch(0) == '-' && ch(7) == '-') {
        const std::string code = chars(1, 2);
        VersionRule rule = VersionRule::kRaw;
        const std::string_view name = Lookup(kTwoLetterClients, code, &rule);
        if (name.empty()) return "Unknown " + code + "/" + chars(3, 4);
        std::string version = Version(text.substr(3, 4), rule);
        // A version that does not fit the client's rule is shown as it stands.
        if (version.empty()) version = chars(3, 4);
        return std::string(name) + "/" + version;
    }
    if (text.substr(0, 3) == "A2-") return Aria2Name(text);
    if (ch(4) == '-' && ch(5) == '-' && ch(6) == '-' && ch(7) == '-') {
        const std::string letter = chars(0, 1);
        std::string_view name = Lookup(kOneLetterClients, letter);
        std::string result = name.empty() ? "Unknown " + letter : std::string(name);
        return result + "/" + chars(1, 3);
    }
    if (chars(0, 4) == "exbc") {
        // The two version bytes are numbers, each printed as two decimal parts.
        std::string result = "BitComet/";
        for (uint8_t v : {id[4], id[5]})
            result += std::to_string(v / 10) + std::to_string(v % 10);
        return result;
    }
    if (ch(0) == 'M' && ch(2) == '-' && ch(4) == '-' && ch(6) == '-' && ch(7) == '-') {
        return std::string("Mainline ") + ch(1) + '.' + ch(3) + '.' + ch(5);
    }
    if (ch(0) == 'M' && chars(1, 4) == "brst") {
        return std::string("Burst! ") + ch(5) + '.' + ch(7) + '.' + ch(9);
    }
    if (chars(0, 3) == "G3-") return "G3 Torrent";
    return RawName(id);
}

}  // namespace

std::string PeerClientName(std::span<const uint8_t, 20> peer_id) {
    std::string text = NameFor(peer_id);
    // The text ends at a zero byte, as any text shown would.
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    // Peer ids come from anyone: only printable ASCII reaches lists and log lines; any other
    // byte (a control character, or the random bytes after a client's prefix) is shown
    // escaped, and so is the backslash that starts an escape.
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            shown.push_back(c);
        } else {
            constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown.push_back(kHex[u >> 4]);
            shown.push_back(kHex[u & 0xF]);
        }
    }
    return shown;
}

}  // namespace kv
