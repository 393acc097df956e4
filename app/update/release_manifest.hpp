// The release manifest that the update server publishes, and the version rule that decides
// whether its release is newer than the running program. The manifest is a JSON object:
// "version" (required text: a semantic version, "v" before it allowed), "notes" and "pub_date"
// (optional texts), and either "platforms" (an object from a target such as "linux-x86_64" to
// {"url", "signature"}) or, for a server that answers per platform, "url" and "signature" at
// the top. The signature is the Base64 text of a minisign signature file. Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::update {

// The target whose entry this build takes.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release

    // Precedence as semantic versioning orders it; build metadata is not kept.
    friend int compare(const SemVer& a, const SemVer& b);
};

// Reads "1.2.3", "v1.2.3", "1.2.3-beta.2", "1.2.3+build".
std::optional<SemVer> parse_semver(std::string_view text);

struct ManifestEntry {
    std::string version;  // as the server wrote it
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
    // Why the manifest has no package for the target (empty when it has one). Only a release
    // that is newer needs one, so this is no error of the manifest as such.
    std::string package_error;
};

// Reads the manifest and takes the entry of `target`. The error says what is missing.
std::expected<ManifestEntry, std::string> parse_release_manifest(
    std::span<const std::uint8_t> body, std::string_view target = kUpdateTarget);

}  // namespace qvx::update
