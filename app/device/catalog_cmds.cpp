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
    AppState& state = app_state(app);
    const KindSet listable = listable_set(settings_snapshot(state).show_other_device_files);
    host::Json out = host::Json::object();
    std::vector<host::Json> rows;
    state.catalog.with([&](const CatalogState& c) {
        out["generation"] = c.generation;
        out["reading"] = c.status == CatalogStatus::reading;
        rows.reserve(c.items.size());
        for (const auto& entry : c.items)
            rows.push_back(to_catalog_item(entry, listable));
    });
    serialize_catalog_items(out, rows);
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
        state.device.with([](const DeviceState& d) -> std::optional<device::DeviceInfo> {
            if (!d.current)
                return std::nullopt;
            const bool listed = std::any_of(
                d.devices.begin(), d.devices.end(),
                [&](const device::DeviceInfo& info) { return info.id == d.current->id; });
            if (!listed)
                return std::nullopt;
            return clone_device_info(*d.current);
        });
    if (reopen)
        spawn_open_thread(app, std::move(*reopen));
    else
        start_catalog_read(app);
    request.reply.resolve(nullptr);
}

}  // namespace qvx::shell
