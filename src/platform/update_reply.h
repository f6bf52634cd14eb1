// The update server's reply: a bencoded dictionary whose keys are all optional.
//
//   info      text to show            infotype  its icon: 0 information, 1 warning, else error
//   url       a page to open (only when it is an http:// or https:// address)
//   u.url     an offered update's download address, with u.siz (size), u.ver (version),
//             u.sha (its SHA-1, exactly 20 bytes) and u.msg (the question to ask first)
//   k         a token to keep and send with later checks
//   die       not 0: the program quits
//
// The reply comes over plain HTTP and may be forged: nothing in it runs code. An offer is only
// a place to download from; what is downloaded is installed only with a valid signature.
// Pure code, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr size_t kUpdateReplyMaxBytes = 64 * 1024;
inline constexpr int64_t kUpdateMaxSize = 64ll * 1024 * 1024;  // the HTTP client's file bound

enum class UpdateInfoIcon { kInformation, kWarning, kError };

struct UpdateOffer {
    std::string url;
    int64_t size = 0;
    int32_t version = 0;
    std::array<uint8_t, 20> sha1{};
    std::optional<std::string> question;  // u.msg
};

struct UpdateReplyFields {
    std::optional<std::string> info;
    UpdateInfoIcon info_icon = UpdateInfoIcon::kInformation;
    std::optional<std::string> page;   // "url", when it names an http(s) address
    std::optional<UpdateOffer> offer;  // only with a usable address, a size and a 20-byte digest
    std::optional<std::string> token;  // "k"
    bool die = false;
};

// Nullopt when the body is not a bencoded dictionary (or is larger than the bound).
std::optional<UpdateReplyFields> UpdateReplyDecode(std::string_view body);

}  // namespace kv
