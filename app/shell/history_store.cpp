/*
 * Saves the live device history, turns its known devices into reply rows, and empties it with a
 * way back. Both writers go through `save_history`, which works on a copy so that the history lock
 * is free during the disk write. Forgetting changes memory first and the file second, and undoes
 * the change in memory if the file could not be written.
 */
#include "app/shell/history_store.hpp"

#include <algorithm>

#include "app/shell/history_file.hpp"
#include "app/shell/persist.hpp"
#include "app/shell/rfc3339.hpp"

namespace qvx::shell {

std::expected<void, std::string> save_history(AppState& state) {
    std::lock_guard save(state.history_save_lock);
    const HistoryStore copy = state.history.snapshot();
    const auto written =
        write_file_atomically(state.config_dir / "history.json", history_file_text(copy));
    if (written)
        return {};
    const std::string text = written.error().message();
    state.activity.error("não foi possível gravar o histórico de aparelhos: " + text);
    return std::unexpected(text);
}

std::vector<KnownDevice> known_device_rows(const HistoryStore& store) {
    return list_known_devices(store);
}

host::Json known_devices_json(const std::vector<KnownDevice>& rows) {
    host::Json out = host::Json::array();
    for (const auto& row : rows) {
        host::Json item = host::Json::object();
        item["key"] = row.key;
        item["name"] = row.name ? host::Json(*row.name) : host::Json(nullptr);
        item["fileCount"] = row.file_count;
        item["lastDownload"] = row.last_download
                                   ? host::Json(format_rfc3339_utc(*row.last_download))
                                   : host::Json(nullptr);
        out.push_back(std::move(item));
    }
    return out;
}

std::expected<void, std::string> forget_all_devices(AppState& state) {
    HistoryStore removed;
    // Swapping with an empty store clears the live history and keeps the old entries in one short
    // step under the lock. Downloads can record new entries from here on, even before the save
    // ends.
    state.history.with([&](HistoryStore& live) { std::swap(removed, live); });
    auto saved = save_history(state);
    if (saved)
        return saved;
    state.history.with([&](HistoryStore& live) {
        for (auto& [key, old] : removed.devices) {
            // `try_emplace` leaves `old` untouched when the key already exists; the merging below
            // depends on that, as it still reads the old name, files and date.
            auto [it, inserted] = live.devices.try_emplace(key, std::move(old));
            if (inserted)
                continue;
            // Recorded again meanwhile: keep what was recorded and what was there before.
            DeviceHistory& now = it->second;
            now.files.merge(old.files);
            if (!now.name)
                now.name = std::move(old.name);
            // The later of the two dates wins, and an absent one loses to a present one.
            if (!now.last_download ||
                (old.last_download && *old.last_download > *now.last_download))
                now.last_download = old.last_download;
        }
    });
    return saved;
}

}  // namespace qvx::shell
