// The check that an update comes from its maker: a detached Ed25519 signature over the whole
// downloaded file, verified with a public key built into the program or named in the
// `update_key` setting (a public key is no secret). The digest and size in the server's reply
// only tell a broken download from a whole one: whoever can change the reply can change them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using UpdatePublicKey = std::array<uint8_t, 32>;

// 64 hexadecimal digits; nullopt for anything else.
std::optional<UpdatePublicKey> UpdatePublicKeyFromHex(std::string_view hex);

// The built-in key (when the build was given one) and the setting's key (when it is one).
std::vector<UpdatePublicKey> UpdatePublicKeys(std::string_view setting_hex);

// A signature file: 64 raw bytes, or 128 hexadecimal digits with white space around them.
std::optional<std::array<uint8_t, 64>> UpdateSignatureRead(std::string_view file);

// True when `signature` signs `data` under one of the keys.
bool UpdateSignatureValid(std::string_view data, std::string_view signature_file,
                          const std::vector<UpdatePublicKey>& keys);

}  // namespace kv
