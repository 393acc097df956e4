/*
 * Checks the updater against in-memory fakes for the network, the installer launcher and the end
 * of the process, with a signer that makes real key and signature pairs for the cases. The tests
 * cover asking endpoints in order, the settings that building refuses, reading the signed version
 * out of a trusted comment, and installing. Each test that needs the platform sets up its own rig,
 * scripts the fakes, runs the updater code and then compares the returned text or the recorded
 * launches and exit codes.
 */
#include "app/update/updater.hpp"

#include <gtest/gtest.h>

#include "app/update/testing/fakes.hpp"
#include "app/update/testing/signing.hpp"

namespace qvx::update {
namespace {

using namespace testing_support;

// The fakes are held by shared pointers that the platform copies, so a test can still change their
// answers after an updater has been built, and read what they recorded.
struct Rig {
    TestSigner signer;
    std::shared_ptr<FakeHttps> https = std::make_shared<FakeHttps>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    ExitRecorder exits;

    UpdaterSettings settings(std::vector<std::string> endpoints = {"https://a/latest.json"}) {
        return {.endpoints = std::move(endpoints),
                .public_key = signer.public_key_setting(),
                .install_mode = "passive",
                .current_version = "1.7.2",
                .args = {"--minimized"}};
    }
    UpdaterPlatform platform() {
        // The callback captures this rig, so the rig must outlive every updater or platform made
        // from it. It records the code and returns, which lets install_update return to the test.
        return {.https = https, .launcher = launcher, .end_process = [this](int code) {
                    exits.end(code);
                }};
    }
};

TEST(Updater, EndpointsAreAskedInOrderUntilOneAnswers) {
    Rig rig;
    rig.https->fail("https://a/latest.json", "could not connect");
    rig.https->serve("https://b/latest.json", 200,
                     bytes_of(R"({"version":"1.8.0","url":"https://b/p","signature":"S"})"));
    auto updater = Updater::build(rig.settings({"https://a/latest.json", "https://b/latest.json"}),
                                  rig.platform());
    ASSERT_TRUE(updater) << updater.error();
    const auto answer = updater->check();
    ASSERT_TRUE(answer) << answer.error();
    // The answer has two layers: the outer one holds a failure, the inner one is empty when there
    // is no newer release. Both are checked before the release is read.
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->version, "1.8.0");
    EXPECT_EQ((*answer)->url, "https://b/p");
    EXPECT_EQ((*answer)->settings.args, std::vector<std::string>{"--minimized"});
    EXPECT_FALSE((*answer)->relaunch);

    // The first endpoint still fails with "could not connect", so now both fail and the text must
    // come from the last one asked.
    rig.https->fail("https://b/latest.json", "timed out");
    EXPECT_EQ(updater->check().error(), "timed out");
}

TEST(Updater, BuildRefusesSettingsThatCannotWorkSafely) {
    Rig rig;
    // Starts from settings that build accepts and applies one change, so the error can only come
    // from that change. A successful build gives an empty text.
    auto with = [&](auto change) {
        auto settings = rig.settings();
        change(settings);
        auto built = Updater::build(settings, rig.platform());
        return built ? std::string() : built.error();
    };
    EXPECT_EQ(with([](UpdaterSettings& s) { s.endpoints.clear(); }),
              "no update endpoint is configured");
    EXPECT_EQ(with([](UpdaterSettings& s) { s.endpoints = {"HTTP://a/latest.json"}; }),
              "the update endpoint is not an HTTPS address: HTTP://a/latest.json");
    // The scheme is right here but the host is empty.
    EXPECT_EQ(with([](UpdaterSettings& s) { s.endpoints = {"https:///latest.json"}; }),
              "the update endpoint is not an HTTPS address: https:///latest.json");
    EXPECT_EQ(with([](UpdaterSettings& s) { s.public_key.clear(); }),
              "no update public key is configured");
    EXPECT_EQ(with([](UpdaterSettings& s) { s.install_mode = "/S /D=C:\\"; }),
              "unknown install mode: /S /D=C:\\");
    EXPECT_EQ(with([](UpdaterSettings& s) { s.current_version = "dev"; }),
              "the running version is not a version: dev");
    // The scheme is matched without regard to case, so this one builds.
    EXPECT_EQ(with([](UpdaterSettings& s) { s.endpoints = {"HTTPS://a/latest.json"}; }), "");
}

TEST(Updater, SignedVersionIsTheVersionFieldOfTheTrustedComment) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"timestamp:1700000000\tversion:1.8.0", "1.8.0"},
        {"version:1.8.0\tfile:setup.exe", "1.8.0"},
        {"version:", ""},
        {"timestamp:1700000000\tfile:setup.exe", std::nullopt},
        {"timestamp:1 version:1.8.0", std::nullopt},  // fields are separated by tabs only
        {"myversion:1.8.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [comment, version] : cases) {
        const auto got = signed_version(comment);
        // An empty version field and a missing one are different results, so the optional itself
        // is compared and not just its text.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, version) << comment;
    }
}

TEST(Updater, InstallVerifiesAgainThenStartsTheInstallerAndEndsTheProcess) {
    Rig rig;
    const auto package = bytes_of("MZ installer");
    Release release{.version = "1.8.0",
                    .url = "https://a/p",
                    .signature = rig.signer.sign_release(package, "1.8.0"),
                    .settings = rig.settings(),
                    .relaunch = true};

    auto altered = package;
    // Flips one bit, turning the "i" of "installer" into "I"; the length stays the same, so only
    // the signature check can notice.
    altered[3] ^= 0x20;
    EXPECT_EQ(install_update(release, altered, rig.platform()).error(),
              "the package signature does not verify");
    EXPECT_TRUE(rig.launcher->launches().empty());
    EXPECT_TRUE(rig.exits.codes().empty());

    // A package is installed only as the version its signature vouches for.
    Release renumbered = release;
    // Package and signature are untouched and still verify, so the refusal comes from comparing
    // the signed version with the offered one.
    renumbered.version = "1.9.0";
    EXPECT_EQ(install_update(renumbered, package, rig.platform()).error(),
              "the package is signed as version 1.8.0, not 1.9.0");
    EXPECT_TRUE(rig.launcher->launches().empty());

    rig.launcher->fail_with("setup.exe: not available on this system");
    EXPECT_EQ(install_update(release, package, rig.platform()).error(),
              "setup.exe: not available on this system");
    // A failed launch must leave the program running.
    EXPECT_TRUE(rig.exits.codes().empty());

    rig.launcher->fail_with("");
    ASSERT_TRUE(install_update(release, package, rig.platform()));
    const auto launches = rig.launcher->launches();
    // The fake also records the launch that failed, so the successful one is at index 1.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].installer, package);
    EXPECT_EQ(launches[1].install_mode, "passive");
    EXPECT_TRUE(launches[1].relaunch);
    EXPECT_EQ(launches[1].args, std::vector<std::string>{"--minimized"});
    EXPECT_EQ(rig.exits.codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace qvx::update
