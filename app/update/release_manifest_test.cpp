/*
 * Checks the version order, the version texts that must be refused, and how the manifest reader
 * picks a package, all on texts held in memory. The manifest calls leave out the target, so
 * kUpdateTarget applies. A signature such as "L" is accepted because the reader copies it without
 * verifying it.
 */
#include "app/update/release_manifest.hpp"

#include <gtest/gtest.h>

#include "app/update/testing/signing.hpp"

namespace qvx::update {
namespace {

using testing_support::bytes_of;

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
    // Each is older than the next.
    const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.7.2",        "1.7.10",        "1.10.0",           "2.0.0"};
    // Twelve versions make eleven neighbouring pairs. Each pair is compared both ways, so a
    // comparison that answers "less" in both directions fails too.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        const auto a = parse_semver(ordered[i]);
        const auto b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_LT(compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare(*b, *a), 0);
    }
    EXPECT_EQ(compare(*parse_semver("v1.7.2"), *parse_semver("1.7.2+build.5")), 0);
    // Each text breaks a rule of its own: "1.7.2-" leaves an empty identifier, "1.7.2-01" has a
    // leading zero, and the last one does not fit in 64 bits.
    for (const char* bad : {"", "1.7", "1.7.2.1", "01.7.2", "1.7.x", "1.7.2-", "1.7.2-01",
                            "1.7.2-a..b", "1.7.2+", " 1.7.2", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The two targets carry different addresses and signatures, so taking the wrong entry shows in
// both fields.
TEST(ReleaseManifest, ThePlatformEntryOrTheTopLevelPackageIsTaken) {
    const auto entry = parse_release_manifest(bytes_of(R"({
        "version": "1.8.0", "notes": "n", "pub_date": "2024-05-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://x/win.exe", "signature": "W"},
            "linux-x86_64": {"url": "https://x/linux", "signature": "L"}}})"));
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->version, "1.8.0");
    EXPECT_EQ(entry->notes, "n");
    EXPECT_EQ(entry->pub_date, "2024-05-01T10:00:00Z");
    EXPECT_EQ(entry->url, "https://x/linux");
    EXPECT_EQ(entry->signature, "L");
    EXPECT_TRUE(entry->package_error.empty());

    const auto top = parse_release_manifest(
        bytes_of(R"({"version": "1.8.0", "url": "https://x/p", "signature": "S"})"));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->url, "https://x/p");
    EXPECT_EQ(top->notes, "");

    // The manifest still parses; the missing target is reported in package_error alone.
    const auto other = parse_release_manifest(
        bytes_of(R"({"version": "1.8.0", "platforms": {"windows-x86_64": {}}})"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->package_error, "the update manifest has no package for linux-x86_64");
}

TEST(ReleaseManifest, DocumentsThatAreNotManifestsAreRefused) {
    EXPECT_EQ(parse_release_manifest(bytes_of("<html>")).error(),
              "the update manifest is not a JSON object");
    EXPECT_EQ(parse_release_manifest(bytes_of("[1]")).error(),
              "the update manifest is not a JSON object");
    // A version that is a number, not text, counts as missing.
    EXPECT_EQ(parse_release_manifest(bytes_of(R"({"version": 2})")).error(),
              "the update manifest has no version");
}

}  // namespace
}  // namespace qvx::update
