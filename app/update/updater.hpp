// The updater: the platform side of updates. Built afresh for every check from the updater
// section of the built-in configuration (endpoints, public key, install mode), the running
// version and the program's arguments, it fetches the release manifest, decides whether its
// release is newer than the running version, downloads the package into memory and verifies
// its minisign signature against the configured key and the version the signature vouches for
// against the offered one, and installs a package by verifying both again and starting its
// installer. Every failure is a text (English, as the network and
// signature libraries speak), shown to the user as it is. An `Updater` is used by one thread at
// a time; `install_update` is safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/https_client.hpp"
#include "app/update/installer_launcher.hpp"
#include "app/update/minisign.hpp"

namespace qvx::update {

// The largest manifest and package held in memory.
inline constexpr std::size_t kManifestLimit = 1024 * 1024;
inline constexpr std::size_t kPackageLimit = 512u * 1024 * 1024;

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // HTTPS addresses of the release manifest, in order
    std::string public_key;              // Base64 text of a minisign public key file
    std::string install_mode;            // "passive"
    std::string current_version;         // the running program's version
    std::vector<std::string> args;       // the program's command-line arguments
};

// What the updater runs on. `end_process` ends the process with the code given; the product's
// never returns (tests record the call and return).
struct UpdaterPlatform {
    std::shared_ptr<HttpsClient> https;
    std::shared_ptr<InstallerLauncher> launcher;
    std::function<void(int code)> end_process;
};

// A release offered by the server: what a download and an installation need.
struct Release {
    std::string version;  // exactly as the server gave it
    std::string notes;
    std::string pub_date;
    std::string url;        // of the package
    std::string signature;  // Base64 text of its minisign signature file
    UpdaterSettings settings;
    bool relaunch = false;  // start the application again once installed
};

// The version a package signature vouches for: the value of the "version:" field of its trusted
// comment, whose fields are separated by tabs (as in "timestamp:1700000000\tversion:1.8.0");
// none without that field.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

class Updater {
  public:
    // Fails when an endpoint is not HTTPS, the public key is missing or not a key, the install
    // mode is empty or the running version is not a version.
    static std::expected<Updater, std::string> build(UpdaterSettings settings,
                                                     UpdaterPlatform platform);

    // Asks the endpoints in order until one answers: the newer release, none (the server
    // answered 204, or its release is not newer), or the last failure.
    std::expected<std::optional<Release>, std::string> check();

    // Fetches the release's package into memory (told of each piece, and once at the end),
    // then verifies its signature and that the signed version is the release's own (exactly).
    // The bytes as downloaded, or the failure.
    std::expected<std::vector<std::uint8_t>, std::string> download(
        const Release& release, const ChunkCallback& on_chunk,
        const std::function<void()>& on_finish);

  private:
    Updater(UpdaterSettings settings, UpdaterPlatform platform, MinisignPublicKey key)
        : settings_(std::move(settings)), platform_(std::move(platform)), key_(key) {}
    std::expected<std::optional<Release>, std::string> check_endpoint(const std::string& url);

    UpdaterSettings settings_;
    UpdaterPlatform platform_;
    MinisignPublicKey key_;
};

// Verifies `package` and its signed version against the key of the release's settings once
// more, starts its installer
// in the release's install mode (with the relaunch when asked) and then ends the process with
// code 0. Returns only with the failure's text, or, when `end_process` returns, with nothing.
std::expected<void, std::string> install_update(const Release& release,
                                                std::span<const std::uint8_t> package,
                                                const UpdaterPlatform& platform);

}  // namespace qvx::update
