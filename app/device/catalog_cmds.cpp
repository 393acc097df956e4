#include "app/device/catalog_cmds.hpp"

#include <algorithm>

#include "app/device/catalog_read.hpp"
#include "app/device/catalog_state.hpp"
#include "app/device/device_state.hpp"
#include "app/device/device_view.hpp"
#include "app/device/flow_controller.hpp"
#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"

namespace qvx::shell {

void qvx_catalog_items(const App& app, host::CommandRequest request) {
    const auto offset = optional_arg<std::uint64_t>(request, "offset");
    if (!offset) {
        reject_argument(request.reply, offset.error());
        return;
    }
    const auto limit = optional_arg<std::uint64_t>(request, "limit");
    if (!limit) {
        reject_argument(request.reply, limit.error());
        return;
    }
    AppState& state = app_state(app);
    const KindSet listable = listable_set(settings_snapshot(state).show_other_device_files);
    host::Json out = host::Json::object();
    std::vector<host::Json> rows;
    state.catalog.with([&](const CatalogState& c) {
        const std::size_t total = c.items.size();
        const std::size_t first =
            static_cast<std::size_t>(std::min<std::uint64_t>(offset->value_or(0), total));
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(limit->value_or(total), total - first));
        out["generation"] = c.generation;
        out["reading"] = c.status == CatalogStatus::reading;
        out["total"] = total;
        out["offset"] = first;
        rows.reserve(count);
        for (std::size_t i = first; i < first + count; ++i)
            rows.push_back(to_catalog_item(c.items[i], listable));
    });
    serialize_catalog_items(out, std::move(rows));
    request.reply.resolve(std::move(out));
}

void qvx_catalog_view(const App& app, host::CommandRequest request) {
    auto kinds = optional_arg<std::vector<FileKind>>(request, "kinds");
    if (!kinds) {
        reject_argument(request.reply, kinds.error());
        return;
    }
    auto folder = optional_arg<std::string>(request, "folder");
    if (!folder) {
        reject_argument(request.reply, folder.error());
        return;
    }
    if (*folder && (*folder)->empty())
        folder->reset();
    AppState& state = app_state(app);
    const catalog::CatalogView view = state.catalog.with(
        [&](const CatalogState& c) { return catalog_view(state, c, *kinds, *folder); });
    catalog::respond_catalog_view(request.reply, view);
}

void qvx_catalog_refresh(const App& app, host::CommandRequest request) {
    AppState& state = app_state(app);
    const bool has_current =
        state.device.with([](const DeviceState& d) { return d.current.has_value(); });
    if (!has_current) {
        respond_error(request.reply, no_session_error());
        return;
    }
    if (current_job_kind(state.jobs) == kDownloadJob) {
        respond_error(request.reply, device_busy_error());
        return;
    }
    const auto reopen =
        state.device.with([](const DeviceState& d) { return listed_current_device(d); });
    if (reopen)
        spawn_open_thread(app, std::move(*reopen));
    else
        start_catalog_read(app);
    request.reply.resolve(nullptr);
}

}  // namespace qvx::shell
