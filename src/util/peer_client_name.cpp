#include "util/peer_client_name.h"

#include <string_view>

namespace kv {
namespace {

struct ClientCode {
    std::string_view code;
    std::string_view name;
};

// "-XXvvvv-" ids.
constexpr ClientCode kTwoLetterClients[] = {
    {"AZ", "Azureus"},    {"BB", "BitBuddy"}, {"BC", "BitComet"},     {"BX", "Bittorrent X"},
    {"CT", "CTorrent"},   {"KV", "Kavolin"},  {"LT", "libtorrent"},   {"MT", "MoonlightTorrent"},
    {"SS", "SwarmScope"}, {"SZ", "Shareaza"}, {"TN", "Torrent .NET"}, {"TS", "TorrentStorm"},
    {"XT", "XanTorrent"},
};

// "Xvvv----" ids.
constexpr ClientCode kOneLetterClients[] = {
    {"A", "ABC"},
    {"S", "Shadow"},
    {"T", "BitTornado"},
    {"U", "UPnP"},
};

std::string_view Lookup(std::span<const ClientCode> table, std::string_view code) {
    for (const ClientCode& entry : table) {
        if (entry.code == code) return entry.name;
    }
    return {};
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
    auto ch = [&](size_t i) { return static_cast<char>(id[i]); };
    auto chars = [&](size_t from, size_t count) {
        return std::string(reinterpret_cast<const char*>(id.data()) + from, count);
    };

    if (ch(0) == '-' && ch(7) == '-') {
        const std::string code = chars(1, 2);
        std::string_view name = Lookup(kTwoLetterClients, code);
        std::string text = name.empty() ? "Unknown " + code : std::string(name);
        return text + "/" + chars(3, 4);
    }
    if (ch(4) == '-' && ch(5) == '-' && ch(6) == '-' && ch(7) == '-') {
        const std::string letter = chars(0, 1);
        std::string_view name = Lookup(kOneLetterClients, letter);
        std::string text = name.empty() ? "Unknown " + letter : std::string(name);
        return text + "/" + chars(1, 3);
    }
    if (chars(0, 4) == "exbc") {
        // The two version bytes are numbers, each printed as two decimal parts.
        std::string text = "BitComet/";
        for (uint8_t v : {id[4], id[5]})
            text += std::to_string(v / 10) + std::to_string(v % 10);
        return text;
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
    // Peer ids come from anyone: keep control characters out of lists and log lines.
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return text;
}

}  // namespace kv
