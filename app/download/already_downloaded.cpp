/*
 * Recognises a finished download by comparing an item's announced size and date with what is on
 * disk, and records such items in the application's history. The date used in the comparison comes
 * from the same helper the header offers to others.
 */
#include "app/download/already_downloaded.hpp"

#include "app/device/catalog_state.hpp"
#include "app/download/download_end.hpp"
#include "app/shell/history_store.hpp"
#include "platform/fs.hpp"

namespace qvx::download {

namespace {

// FAT stores modification times in steps of two seconds; exFAT in steps of 10 ms.
constexpr std::int64_t kDateToleranceNs = 2'000'000'000;

}  // namespace

std::optional<std::int64_t> download_date_ns(const device::DeviceItem& item) {
    const std::optional<DateTime>& date = item.modified ? item.modified : item.created;
    if (!date)
        return std::nullopt;
    // For example, 10 seconds and 500 nanos give 10,000,000,500.
    return date->unix_seconds() * 1'000'000'000 + static_cast<std::int64_t>(date->nanos);
}

bool already_downloaded(const std::filesystem::path& path, const device::DeviceItem& item) {
    const auto date = download_date_ns(item);
    // Checked first, so an item lacking either value never reaches the disk.
    if (!item.size || !date)
        return false;
    const auto st = fs::stat(path, false);
    if (!st || st->type != fs::FileType::regular || st->size != *item.size)
        return false;
    const std::int64_t diff = st->times.modified_ns - *date;
    // Both bounds are exclusive: a difference of 1,999,999,999 ns matches, one of exactly
    // 2,000,000,000 ns does not.
    return diff > -kDateToleranceNs && diff < kDateToleranceNs;
}

void remember_already_downloaded(shell::AppState& state, const std::string& history_key,
                                 const std::string& device_name,
                                 const std::vector<device::DeviceItem>& items,
                                 std::chrono::system_clock::time_point when) {
    if (items.empty())
        return;
    // Computed once, so all the items carry the same time.
    const DateTime at = DateTime::from_unix_ns(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
    state.history.with([&](HistoryStore& store) {
        for (const device::DeviceItem& item : items)
            record_download(store, history_key, device_name,
                            shell::history_file_key(item.name, item.size), at);
    });
    (void)shell::save_history(state);
}

}  // namespace qvx::download
