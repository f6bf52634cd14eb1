/*
 * Checks a downloaded update against a detached Ed25519 signature with OpenSSL's one-shot
 * EVP_DigestVerify. UpdatePublicKeys gathers the candidate keys from the build macro and the
 * setting, and UpdateSignatureRead turns a signature file into 64 bytes. UpdateSignatureValid
 * accepts the data as soon as any one key verifies it. Both keys and hex signatures are parsed by
 * FromHex, which demands an exact length.
 */
#include "platform/update_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace kv {

namespace {

#ifndef KV_UPDATE_PUBLIC_KEY
#define KV_UPDATE_PUBLIC_KEY ""
#endif
constexpr std::string_view kBuiltInKey = KV_UPDATE_PUBLIC_KEY;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs exactly 2*N digits, so 64 for a 32-byte key; one digit outside 0-9, a-f or A-F rejects the
// whole text. Each pair is high nibble first, so "3f" gives 0x3F, which is 63.
template <size_t N>
std::optional<std::array<uint8_t, N>> FromHex(std::string_view hex) {
    if (hex.size() != 2 * N) return std::nullopt;
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

bool VerifyOne(std::string_view data, const std::array<uint8_t, 64>& signature,
               const UpdatePublicKey& key) {
    // The key is the raw 32 bytes; the unique_ptrs free the key and the context on every return
    // path.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace

std::optional<UpdatePublicKey> UpdatePublicKeyFromHex(std::string_view hex) {
    return FromHex<32>(hex);
}

std::vector<UpdatePublicKey> UpdatePublicKeys(std::string_view setting_hex) {
    std::vector<UpdatePublicKey> keys;
    // The built-in key comes first. A text that is not 64 hex digits adds nothing, so the list
    // holds zero, one or two keys.
    if (const auto key = UpdatePublicKeyFromHex(kBuiltInKey)) keys.push_back(*key);
    if (const auto key = UpdatePublicKeyFromHex(setting_hex)) keys.push_back(*key);
    return keys;
}

std::optional<std::array<uint8_t, 64>> UpdateSignatureRead(std::string_view file) {
    // Exactly 64 bytes are taken as raw signature bytes; a hex form needs 128 digits, so it can
    // never have this length.
    if (file.size() == 64) {
        std::array<uint8_t, 64> raw{};
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<uint8_t>(file[i]);
        return raw;
    }
    // Space, tab, CR and LF are trimmed from both ends, while interior white space makes FromHex
    // fail. An empty or all-blank file gives nullopt.
    const size_t first = file.find_first_not_of(" \t\r\n");
    const size_t last = file.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    return FromHex<64>(file.substr(first, last - first + 1));
}

bool UpdateSignatureValid(std::string_view data, std::string_view signature_file,
                          const std::vector<UpdatePublicKey>& keys) {
    const std::optional<std::array<uint8_t, 64>> signature = UpdateSignatureRead(signature_file);
    if (!signature) return false;
    // With no keys the loop never runs and the result is false; the first key that verifies ends
    // the search.
    for (const UpdatePublicKey& key : keys) {
        if (VerifyOne(data, *signature, key)) return true;
    }
    return false;
}

}  // namespace kv
