/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Both arrive as a whole
 * text file wrapped in Base64, whose data lines are Base64 again, so each is decoded twice.
 * `verify_minisign` first checks the form and the key id, then the signature over the package, and
 * last the second signature that covers the trusted comment. The comment is returned only when
 * both signatures hold.
 */
#include "app/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace qvx::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// 42 bytes: two letters for the algorithm, the key id and the Ed25519 key.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// 74 bytes: two letters for the algorithm, the key id and the Ed25519 signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool sodium_ready() {
    // Safe to call from many threads and more than once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
    // line end adds no empty line, while an empty line in the middle is kept and counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

const std::uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // The length from libsodium includes the closing zero byte: 3 bytes need 4 characters and so
    // give 5. The `resize` below cuts it off again.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (!sodium_ready())
        return std::unexpected(std::string("the signature library could not start"));
    // Room for more than the text can hold: 8 characters give 9 bytes of space for at most 6
    // decoded ones.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Line ends within the text are skipped. With `end` given, libsodium may stop at a foreign
    // character and still report success, so the text counts as valid only when `end` has reached
    // its end.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), "\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not valid Base64"));
    out.resize(length);
    return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64) {
    if (base64.empty())
        return std::unexpected(std::string("no update public key is configured"));
    auto file = base64_decode(base64);
    if (!file)
        return std::unexpected("the update public key is " + file.error());
    // `lines` points into `file`, which therefore has to stay alive and unchanged below.
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
        return std::unexpected(std::string("the update public key is not a minisign key file"));
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0)
        return std::unexpected(std::string("the update public key is not an Ed25519 key"));
    MinisignPublicKey key;
    // The copies start after the two letters, at 2, and after the key id, at 2 + 8 = 10. The
    // length check above keeps both within `raw`.
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::string_view signature_base64,
                                                        std::span<const std::uint8_t> data) {
    if (!sodium_ready())
        return std::unexpected(std::string("the signature library could not start"));
    auto file = base64_decode(signature_base64);
    if (!file)
        return std::unexpected("the signature is " + file.error());
    const auto lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string("the signature is not a minisign signature file"));
    auto signature = base64_decode(lines[1]);
    if (!signature || signature->size() != kSignatureBytes)
        return std::unexpected(std::string("the signature line is malformed"));
    // "ED" means that the signature covers a hash of the package, "Ed" that it covers the package
    // itself. Any other pair of letters is refused.
    const bool prehashed = signature->compare(0, 2, "ED") == 0;
    if (!prehashed && signature->compare(0, 2, "Ed") != 0)
        return std::unexpected(std::string("the signature uses an unknown algorithm"));
    // Comparing the ids gives a clearer message for a wrong key; the proof is the signature check
    // below.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return std::unexpected(std::string("the package was signed with another key"));
    // Points into `signature`, past the letters and the key id, and is used again for the global
    // signature.
    const std::uint8_t* sig = bytes_of(*signature) + 10;

    int verified = -1;
    if (prehashed) {
        // The hash must have the full 64 bytes, as its length is part of what BLAKE2b computes; a
        // shorter one would not match.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig, data.data(), data.size(), key.key.data());
    }
    if (verified != 0)
        return std::unexpected(std::string("the package signature does not verify"));

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return std::unexpected(std::string("the signature's global signature is malformed"));
    // The signed message is the 64 raw signature bytes followed directly by the comment's text,
    // without its "trusted comment: " prefix or line end.
    std::vector<std::uint8_t> signed_part(sig, sig + 64);
    signed_part.insert(signed_part.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(bytes_of(*global), signed_part.data(), signed_part.size(),
                                    key.key.data()) != 0)
        return std::unexpected(std::string("the signature's trusted comment does not verify"));
    // Returned as a copy, because `comment` points into `file`, which ends with this call.
    return std::string(comment);
}

}  // namespace qvx::update
