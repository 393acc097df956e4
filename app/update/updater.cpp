/*
 * Takes a release from the manifest to a running installer. Updater::build refuses unusable
 * settings up front, check asks the endpoints for a newer release, download fetches its package
 * and verifies it, and install_update verifies the bytes again before launching them. The Release
 * carries a copy of the settings, so the last step needs no Updater. Failures travel back as text,
 * and a package reaches the launcher only after both its signature and its signed version have
 * matched.
 */
#include "app/update/updater.hpp"

#include <fmt/format.h>

#include "app/update/release_manifest.hpp"

namespace qvx::update {

namespace {

bool install_mode_ok(const std::string& mode) {
    // ASCII letters only, at least one: \"passive\" passes, while an empty mode or one with a
    // space, slash or digit is refused.
    return !mode.empty() && mode.find_first_not_of(
                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                "TUVWXYZ") == std::string::npos;
}

// The package must be the release the manifest offers: a validly signed older package
// presented under a newer number would otherwise install.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      const std::string& offered) {
    const auto version = signed_version(trusted_comment);
    if (!version)
        return std::unexpected(std::string("the package signature names no version"));
    // Compared as text, not by version precedence: a package signed as 2.0.0 does not match an
    // offer of 2.0.0+1.
    if (*version != offered)
        return std::unexpected(
            fmt::format("the package is signed as version {}, not {}", *version, offered));
    return {};
}

std::expected<void, std::string> verify(const MinisignPublicKey& key, const Release& release,
                                        std::span<const std::uint8_t> package) {
    // The version is taken from the comment this call returns on success, so a bad signature ends
    // the matter before any version is read.
    auto comment = verify_minisign(key, release.signature, package);
    if (!comment)
        return std::unexpected(comment.error());
    return check_signed_version(*comment, release.version);
}

std::expected<void, std::string> verify(const Release& release,
                                        std::span<const std::uint8_t> package) {
    // Parses the key afresh from the release's own settings, for install_update, which has no
    // Updater and so no parsed key at hand.
    auto key = parse_minisign_public_key(release.settings.public_key);
    if (!key)
        return std::unexpected(key.error());
    return verify(*key, release, package);
}

}  // namespace

// Walks the tab-separated fields and returns the first that starts with \"version:\". For
// \"timestamp:1\\tversion:2.0.0\" the tab is at 11, the next field starts at 12 and the result is
// \"2.0.0\". The result is a view into the argument, so the comment's text must outlive it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    std::size_t pos = 0;
    for (;;) {
        const std::size_t tab = trusted_comment.find('\t', pos);
        const std::string_view field = trusted_comment.substr(
            pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
        // The name must open the field, so \"xversion:2\" is passed over. A bare \"version:\"
        // gives an empty version, which is not the same as none.
        if (field.starts_with(kField))
            return field.substr(kField.size());
        if (tab == std::string_view::npos)
            return std::nullopt;
        pos = tab + 1;
    }
}

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings,
                                                   UpdaterPlatform platform) {
    // The checks run in a fixed order and the first failure is the one reported: endpoints, key,
    // install mode, running version, client. check relies on them later and does not repeat them.
    if (settings.endpoints.empty())
        return std::unexpected(std::string("no update endpoint is configured"));
    for (const auto& endpoint : settings.endpoints)
        if (!is_https_url(endpoint))
            return std::unexpected("the update endpoint is not an HTTPS address: " + endpoint);
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key)
        return std::unexpected(key.error());
    if (!install_mode_ok(settings.install_mode))
        return std::unexpected("unknown install mode: " + settings.install_mode);
    if (!parse_semver(settings.current_version))
        return std::unexpected("the running version is not a version: " + settings.current_version);
    if (!platform.https)
        return std::unexpected(std::string("no network client"));
    return Updater(std::move(settings), std::move(platform), *key);
}

std::expected<std::optional<Release>, std::string> Updater::check_endpoint(const std::string& url) {
    // kManifestLimit is handed to the client with the request; no chunk callback is given, as a
    // manifest shows no progress.
    auto response = platform_.https->get(url, kManifestLimit, {});
    if (!response)
        return std::unexpected(response.error());
    if (response->status == 204)  // the server's way of saying there is nothing newer
        return std::nullopt;
    if (response->status != 200)
        return std::unexpected(
            fmt::format("the update server answered with HTTP status {}", response->status));
    auto entry = parse_release_manifest(response->body);
    if (!entry)
        return std::unexpected(entry.error());
    const auto offered = parse_semver(entry->version);
    if (!offered)
        return std::unexpected("the update manifest's version is not a version: " + entry->version);
    // The running version can be dereferenced without a test because build refused one that does
    // not parse. With 1.7.2 running, an offer of 1.7.2 or 1.7.1 ends here as nothing newer.
    if (compare(*offered, *parse_semver(settings_.current_version)) <= 0)
        return std::nullopt;
    // Looked at only for a newer release: a faulty package entry for a version that would not be
    // installed anyway is no error.
    if (!entry->package_error.empty())
        return std::unexpected(entry->package_error);
    if (!is_https_url(entry->url))
        return std::unexpected("the update package's address is not HTTPS: " + entry->url);
    return Release{.version = std::move(entry->version),
                   .notes = std::move(entry->notes),
                   .pub_date = std::move(entry->pub_date),
                   .url = std::move(entry->url),
                   .signature = std::move(entry->signature),
                   .settings = settings_};
}

// Endpoints are tried in their configured order, and the first that answers settles the matter.
std::expected<std::optional<Release>, std::string> Updater::check() {
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
        auto answer = check_endpoint(endpoint);
        // Tests for an answer, not for a release: an endpoint that reports nothing newer also ends
        // the search. Only a failure moves on to the next.
        if (answer)
            return answer;
        last_error = std::move(answer.error());
    }
    // Reached when every endpoint has failed; only the last failure is reported. build guarantees
    // at least one endpoint, so the text comes from a real attempt.
    return std::unexpected(std::move(last_error));
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(
    const Release& release, const ChunkCallback& on_chunk, const std::function<void()>& on_finish) {
    // Checked again because the Release comes in from the caller and need not be one that check
    // returned.
    if (!is_https_url(release.url))
        return std::unexpected("the update package's address is not HTTPS: " + release.url);
    auto response = platform_.https->get(release.url, kPackageLimit, on_chunk);
    if (!response)
        return std::unexpected(response.error());
    if (response->status != 200)
        return std::unexpected(
            fmt::format("the update package's server answered with HTTP "
                        "status {}",
                        response->status));
    // Marks the end of the transfer, not success: it runs before verification, so an error can
    // still follow. A failed request or another HTTP status returns without calling it.
    if (on_finish)
        on_finish();
    if (auto verified = verify(key_, release, response->body); !verified)
        return std::unexpected(verified.error());
    // The explicit move is needed because a member of a local object is not moved on return by
    // itself; without it the whole package would be copied.
    return std::move(response->body);
}

std::expected<void, std::string> install_update(const Release& release,
                                                std::span<const std::uint8_t> package,
                                                const UpdaterPlatform& platform) {
    // What runs must be exactly what the maker signed, whatever happened to it in memory.
    if (auto verified = verify(release, package); !verified)
        return verified;
    if (!platform.launcher)
        return std::unexpected(std::string("no installer launcher"));
    // The launcher gets a view of the caller's bytes, so package must stay alive and unchanged
    // during this call.
    auto started = platform.launcher->launch({.installer = package,
                                              .install_mode = release.settings.install_mode,
                                              .relaunch = release.relaunch,
                                              .args = release.settings.args});
    // A launch that fails leaves the program running and hands the reason to the caller.
    if (!started)
        return started;
    // With a hook that never returns, such as the one make_update_service installs, a successful
    // start does not come back to the caller. Without a hook the function returns success and the
    // program goes on.
    if (platform.end_process)
        platform.end_process(0);
    return {};
}

}  // namespace qvx::update
