// For tests: a minisign key pair made with libsodium, its public key as the configuration holds
// it, and signature files over any bytes, pre-hashed or not, with the trusted comment given.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/minisign.hpp"

namespace qvx::update::testing_support {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class TestSigner {
  public:
    TestSigner() {
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The Base64 text of the public key file, as the configuration holds it.
    std::string public_key_setting() const {
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), public_key_.begin(), public_key_.end());
        const std::string file =
            "untrusted comment: minisign public key\n" + base64_encode(raw) + "\n";
        return base64_encode(bytes_of(file));
    }

    // The Base64 text of a signature file over `data`.
    std::string sign(std::span<const std::uint8_t> data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1700000000") const {
        std::array<std::uint8_t, 64> sig{};
        if (prehashed) {
            std::array<std::uint8_t, 64> hash{};
            crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), secret_key_.data());
        }
        std::vector<std::uint8_t> line{'E', prehashed ? std::uint8_t('D') : std::uint8_t('d')};
        line.insert(line.end(), key_id_.begin(), key_id_.end());
        line.insert(line.end(), sig.begin(), sig.end());
        std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
        global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
        std::array<std::uint8_t, 64> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                             secret_key_.data());
        const std::string file = "untrusted comment: signature from minisign secret key\n" +
                                 base64_encode(line) +
                                 "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                                 base64_encode(global) + "\n";
        return base64_encode(bytes_of(file));
    }

    // A release package's signature: its trusted comment vouches for `version`.
    std::string sign_release(std::span<const std::uint8_t> data, std::string_view version) const {
        return sign(data, true, "timestamp:1700000000\tversion:" + std::string(version));
    }

  private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace qvx::update::testing_support
