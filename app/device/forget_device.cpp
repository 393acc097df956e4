/*
 * Drops a device's history entry in memory, saves the history and, if the save fails, puts the
 * entry back. The save runs between two separate accesses to the store, so the device may be
 * recorded again in between, and the restore then merges instead of overwriting. The command
 * handler checks the key first and answers with the list read after the removal.
 */
#include "app/device/forget_device.hpp"

#include "app/shell/args.hpp"
#include "app/shell/history_store.hpp"
#include "app/shell/reply.hpp"

namespace qvx::shell {

std::expected<void, std::string> forget_device(AppState& state, const std::string& key) {
    std::optional<DeviceHistory> removed;
    state.history.with([&](HistoryStore& live) {
        if (auto found = live.devices.find(key); found != live.devices.end()) {
            removed = std::move(found->second);
            live.devices.erase(found);
        }
    });
    auto saved = save_history(state);
    // An unknown key leaves `removed` empty, so a failed save has nothing to restore.
    if (saved || !removed)
        return saved;
    state.history.with([&](HistoryStore& live) {
        auto [it, inserted] = live.devices.try_emplace(key, *removed);
        if (inserted)
            return;
        // Recorded again meanwhile: keep what was recorded and what was there before.
        DeviceHistory& now = it->second;
        now.files.merge(removed->files);
        if (!now.name)
            now.name = removed->name;
        // The later date wins: 100 recorded meanwhile against 200 removed gives 200, and an absent
        // date yields to the removed one.
        if (!now.last_download ||
            (removed->last_download && *removed->last_download > *now.last_download))
            now.last_download = removed->last_download;
    });
    return saved;
}

void qvx_forget_device(const App& app, host::CommandRequest request) {
    auto key = required_arg<std::string>(request, "key");
    if (!key) {
        reject_argument(request.reply, key.error());
        return;
    }
    AppState& state = app_state(app);
    if (auto forgotten = forget_device(state, *key); !forgotten) {
        respond_error(request.reply, io_cmd_error_text(forgotten.error()));
        return;
    }
    const auto rows =
        state.history.with([](const HistoryStore& h) { return known_device_rows(h); });
    request.reply.resolve(known_devices_json(rows));
}

}  // namespace qvx::shell
