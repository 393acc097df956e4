/*
 * Orders semantic versions and reduces a JSON manifest to the entry for one target. parse_semver
 * keeps pre-release identifiers as text, and compare reads them again through the same number
 * helper, so the parser refuses digit strings which that helper cannot take.
 * parse_release_manifest fails in two ways: an unusable document is an error, while a missing
 * package is noted in the entry, so the version and notes still reach the caller. The version text
 * is copied without being parsed.
 */
#include "app/update/release_manifest.hpp"

#include <fmt/format.h>
#include <charconv>
#include <nlohmann/json.hpp>

namespace qvx::update {

namespace {

using Json = nlohmann::json;

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes "0" but not "01". from_chars reports a value beyond 64 bits instead of wrapping, so
// 99999999999999999999 gives nothing.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part, which
// the callers then refuse. The parts are views into `s` and must not outlive its storage.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(by, start);
        // For the last part `at` is npos, and substr cuts the oversized length at the end of the
        // text.
        parts.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Lets "01" through, because build metadata may have leading zeros; parse_semver adds the stricter
// rule for pre-release identifiers.
bool identifier_ok(std::string_view id) {
    return !id.empty() && id.find_first_not_of(
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"
                              "nopqrstuvwxyz-") == std::string_view::npos;
}

std::optional<std::string> text_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // A release ranks above its pre-releases.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    // For beta.2 against beta.11 the first identifiers are equal, then 2 < 11 decides; compared as
    // text, "11" would come first.
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto na = number(a.pre[i]);
        const auto nb = number(b.pre[i]);
        if (na && nb) {
            if (*na != *nb)
                return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (a.pre[i] != b.pre[i]) {
            return a.pre[i] < b.pre[i] ? -1 : 1;
        }
    }
    // The shared identifiers are all equal, so the longer list ranks higher: alpha is below
    // alpha.1.
    if (a.pre.size() == b.pre.size())
        return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    // Build metadata goes first because it may hold a '-': in "1.2.3+a-b" the search for a dash
    // would otherwise find a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    SemVer version;
    // Splits at the first dash, so "1.0.0-a-b" has the single identifier "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(id) || (all_digits(id) && !number(id)))
                return std::nullopt;
            version.pre.emplace_back(id);
        }
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::expected<ManifestEntry, std::string> parse_release_manifest(std::span<const std::uint8_t> body,
                                                                 std::string_view target) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value.
    const Json root = Json::parse(body.begin(), body.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::unexpected(std::string("the update manifest is not a JSON object"));
    ManifestEntry entry;
    auto version = text_field(root, "version");
    if (!version)
        return std::unexpected(std::string("the update manifest has no version"));
    entry.version = std::move(*version);
    entry.notes = text_field(root, "notes").value_or("");
    entry.pub_date = text_field(root, "pub_date").value_or("");

    const Json* package = &root;
    // Once "platforms" is present, whatever its type, a package at the top level is not consulted.
    if (const auto platforms = root.find("platforms"); platforms != root.end()) {
        const auto it =
            platforms->is_object() ? platforms->find(std::string(target)) : platforms->end();
        if (it == platforms->end() || !it->is_object()) {
            entry.package_error = fmt::format("the update manifest has no package for {}", target);
            return entry;
        }
        package = &*it;
    }
    auto url = text_field(*package, "url");
    auto signature = text_field(*package, "signature");
    if (!url || !signature) {
        entry.package_error =
            fmt::format("the update manifest has no package address or signature for {}", target);
        return entry;
    }
    entry.url = std::move(*url);
    entry.signature = std::move(*signature);
    return entry;
}

}  // namespace qvx::update
