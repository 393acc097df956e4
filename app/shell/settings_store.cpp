/*
 * Keeps settings.json and the live record in step. Both ways of writing take the save lock for the
 * whole operation, and the settings lock is taken only inside it, for the short copy or
 * replacement. Readers therefore do not wait for the disk.
 */
#include "app/shell/settings_store.hpp"

#include "app/shell/persist.hpp"

namespace qvx::shell {

namespace {

std::expected<void, std::string> write_settings_file(const AppState& state,
                                                     const Settings& settings) {
    const auto text = settings_file_text(settings);
    if (!text)
        return std::unexpected(text.error());
    if (auto written = write_file_atomically(state.config_dir / "settings.json", *text); !written)
        return std::unexpected(written.error().message());
    return {};
}

}  // namespace

Settings settings_snapshot(AppState& state) {
    return state.settings.snapshot();
}

std::expected<void, std::string> save_settings(AppState& state) {
    std::lock_guard save(state.settings_save_lock);
    // Copied while the save lock is held: a copy taken earlier could be outdated by a concurrent
    // store and then overwrite the newer file.
    return write_settings_file(state, settings_snapshot(state));
}

std::expected<void, std::string> store_settings(AppState& state, const Settings& next) {
    std::lock_guard save(state.settings_save_lock);
    if (auto written = write_settings_file(state, next); !written)
        return written;
    state.settings.with([&](Settings& live) { live = next; });
    return {};
}

}  // namespace qvx::shell
