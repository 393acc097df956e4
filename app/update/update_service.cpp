/*
 * Ties the update settings to the real network client, installer launcher and process exit, and
 * answers for key, clock and sleep. make_update_service gathers the settings from the built-in
 * configuration; make_updater then hands copies of those settings and of the platform to
 * Updater::build, so one service can yield a fresh updater for every check.
 */
#include "app/update/update_service.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/update/curl_https_client.hpp"

namespace qvx::update {

namespace {

bool plain_sleep(std::chrono::seconds how_long) {
    std::this_thread::sleep_for(how_long);
    return true;
}

[[noreturn]] void end_process_now(int code) {
    // The installer has started and will replace this program: nothing else is waited for.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    // _Exit runs no destructors and no atexit handlers, so the logs and stdio buffers have to be
    // flushed before it.
    std::_Exit(code);
}

}  // namespace

UpdateService::UpdateService(UpdaterSettings settings, UpdaterPlatform platform, WallClock clock,
                             Sleeper sleep)
    : settings_(std::move(settings)),
      platform_(std::move(platform)),
      clock_(std::move(clock)),
      sleep_(sleep ? std::move(sleep) : Sleeper(&plain_sleep)) {
    // Reads settings_, which is filled by now, not the moved-from parameter. The status is written
    // without the mutex because no other thread can know the object yet.
    if (!available())
        estado_.status = UpdateStatus::indisponivel();
}

bool UpdateService::available() const {
    // Tests presence, not form: a key of blanks and line ends counts as none, while a malformed
    // key passes here and is refused by make_updater.
    return settings_.public_key.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::expected<Updater, std::string> UpdateService::make_updater() const {
    return Updater::build(settings_, platform_);
}

std::optional<std::uint64_t> UpdateService::now_seconds() const {
    const auto since = clock_().time_since_epoch();
    // The sign is tested before rounding: one tick before 1970 would floor to -1, which the
    // unsigned cast would turn into a huge time.
    if (since.count() < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since).count());
}

bool UpdateService::sleep(std::chrono::seconds how_long) const {
    return sleep_(how_long);
}

std::shared_ptr<UpdateService> make_update_service(const shell::BuiltInConfig& config,
                                                   std::vector<std::string> args,
                                                   std::filesystem::path installer_folder) {
    UpdaterSettings settings{.endpoints = config.updater.endpoints,
                             .public_key = config.updater.public_key,
                             .install_mode = config.updater.install_mode,
                             .current_version = config.version,
                             .args = std::move(args)};
    UpdaterPlatform platform{.https = std::make_shared<CurlHttpsClient>(CurlOptions{
                                 .user_agent = config.product_name + "/" + config.version}),
                             .launcher = std::make_shared<ProcessInstallerLauncher>(
                                 std::move(installer_folder), shell::system_process_runner()),
                             .end_process = &end_process_now};
    return std::make_shared<UpdateService>(std::move(settings), std::move(platform));
}

}  // namespace qvx::update
