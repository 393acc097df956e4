// Signatures in the minisign format, checked with libsodium (Ed25519, and BLAKE2b-512 for
// pre-hashed signatures). A public key travels as the Base64 text of a public key file (an
// "untrusted comment:" line, then the key line); a signature as the Base64 text of a signature
// file (an "untrusted comment:" line, the signature line, a "trusted comment:" line and the
// global signature line). A signature holds only when its key id matches the key, the
// signature over the data verifies, and the global signature over the signature and the
// trusted comment verifies. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qvx::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the Base64 text of a public key file. The error says what is wrong with it.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64);

// Checks `data` against the Base64 text of a signature file made with the secret half of
// `key`. Nothing on success; the reason otherwise. Gives the trusted comment on success.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::string_view signature_base64,
                                                        std::span<const std::uint8_t> data);

// Standard Base64 (with padding) of `bytes`, and its reverse; the reverse ignores line breaks
// and fails on anything else that is not Base64.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace qvx::update
