/*
 * Answers the page's catalogue commands from the shared `state.catalog`, which the reading thread
 * fills at the same time. Each handler that takes arguments decodes them first and answers the
 * first error it meets, so a refused request has changed nothing. It then takes the rows, the
 * selection and the generation in one locked step, so the parts of an answer agree with each
 * other. Rows are turned into the final answer after the lock is released. The refresh differs: it
 * checks the device and the running job, then starts work whose result comes later.
 */
#include "app/device/catalog_cmds.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/device/catalog_read.hpp"
#include "app/device/catalog_rows.hpp"
#include "app/device/catalog_state.hpp"
#include "app/device/device_state.hpp"
#include "app/device/device_view.hpp"
#include "app/device/flow_controller.hpp"
#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"

namespace qvx::shell {

namespace {

// The decoder below lists its names in the order of these enumerators; a new value needs its name
// at the same place there. The same holds for `SelectOp`.
enum class RowDir : std::uint8_t { asc, desc };
enum class SelectOp : std::uint8_t { ids, visible, only_new, keep };

// The window of rows when the page does not say, and the most one answer carries.
constexpr std::uint64_t kDefaultRowLimit = 100;
// Only `qvx_catalog_rows` uses these two. A larger limit is cut down, not refused: asking for 5000
// rows gives at most 1000.
constexpr std::uint64_t kMaxRowLimit = 1000;

}  // namespace

// A specialisation cannot sit in the unnamed namespace, so that one closes above and opens again
// after the three decoders. They must also come before the first `optional_arg` or `required_arg`
// that uses them.
template <>
struct ArgDecoder<RowSort> {
    static std::expected<RowSort, std::string> decode(const Json& v) {
        static constexpr std::string_view kNames[] = {"date", "name", "size"};
        return decode_enum<RowSort>(v, kNames);
    }
};

template <>
struct ArgDecoder<RowDir> {
    static std::expected<RowDir, std::string> decode(const Json& v) {
        static constexpr std::string_view kNames[] = {"asc", "desc"};
        return decode_enum<RowDir>(v, kNames);
    }
};

template <>
struct ArgDecoder<SelectOp> {
    static std::expected<SelectOp, std::string> decode(const Json& v) {
        // The names go to `decode_enum` without their enumerators, so position is what pairs them:
        // "onlyNew" is third, as `only_new` is.
        static constexpr std::string_view kNames[] = {"ids", "visible", "onlyNew", "keep"};
        return decode_enum<SelectOp>(v, kNames);
    }
};

namespace {

// The "kinds" (null: every kind) and, when `with_folder`, "folder" (null or empty: every
// folder) arguments as a filter over what the settings let the list show; nothing, with the
// argument error answered, when one cannot be read.
std::optional<RowFilter> filter_args(AppState& state, host::CommandRequest& request,
                                     bool with_folder = true) {
    const auto kinds = optional_arg<std::vector<FileKind>>(request, "kinds");
    // Two layers: the outer one is empty when the argument cannot be read, the inner one when it
    // is absent or null. Hence the double dereference below.
    if (!kinds) {
        reject_argument(request.reply, kinds.error());
        return std::nullopt;
    }
    RowFilter filter;
    if (*kinds) {
        // An empty list is not the same as null: it leaves the mask at 0, with no kind in it,
        // while null keeps the filter's default.
        filter.kinds = 0;
        for (FileKind kind : **kinds)
            filter.kinds |= kind_bit(kind);
    }
    // Without `with_folder` the argument is not even read, so a malformed "folder" cannot fail the
    // command.
    if (with_folder) {
        auto folder = optional_arg<std::string>(request, "folder");
        if (!folder) {
            reject_argument(request.reply, folder.error());
            return std::nullopt;
        }
        if (*folder && !(*folder)->empty())
            filter.folder = std::move(**folder);
    }
    filter.listable = listable_set(settings_snapshot(state).show_other_device_files);
    return filter;
}

// The "offset" and "limit" arguments (each optional); nothing, with the argument error
// answered, when one cannot be read.
struct WindowArgs {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
};
// Absent values stay empty here, because each caller of `write_window` brings its own default.
std::optional<WindowArgs> window_args(host::CommandRequest& request) {
    const auto offset = optional_arg<std::uint64_t>(request, "offset");
    if (!offset) {
        reject_argument(request.reply, offset.error());
        return std::nullopt;
    }
    const auto limit = optional_arg<std::uint64_t>(request, "limit");
    if (!limit) {
        reject_argument(request.reply, limit.error());
        return std::nullopt;
    }
    return WindowArgs{*offset, *limit};
}

// The rows [first, first + count) of `total` that `offset` and `limit` (by default
// `default_limit`, at most `max_limit`) ask for, with the answer's "generation", "reading",
// "total" and "offset".
std::pair<std::size_t, std::size_t> write_window(host::Json& out, const CatalogState& c,
                                                 std::size_t total, const WindowArgs& window,
                                                 std::uint64_t default_limit,
                                                 std::uint64_t max_limit) {
    // Clamping to `total` keeps the subtraction below from wrapping around. With 120 rows, an
    // offset of 500 becomes 120, the count is 0, and the answer reports 120 as its offset.
    const std::size_t first =
        static_cast<std::size_t>(std::min<std::uint64_t>(window.offset.value_or(0), total));
    // The limit is capped first, then cut to what is left: 250 rows, offset 200 and no limit give
    // min(100, 1000) = 100, then 50.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
        std::min(window.limit.value_or(default_limit), max_limit), total - first));
    out["generation"] = c.generation;
    out["reading"] = c.status == CatalogStatus::reading;
    out["total"] = total;
    out["offset"] = first;
    return {first, count};
}

}  // namespace

void qvx_catalog_items(const App& app, host::CommandRequest request) {
    const auto window = window_args(request);
    if (!window)
        return;
    AppState& state = app_state(app);
    const KindSet listable = listable_set(settings_snapshot(state).show_other_device_files);
    host::Json out = host::Json::object();
    std::vector<host::Json> rows;
    state.catalog.with([&](const CatalogState& c) {
        const std::size_t total = c.items.size();
        // Passing `total` as both default and maximum removes the cap: 3000 files from offset 2500
        // without a limit give the last 500.
        const auto [first, count] = write_window(out, c, total, *window, total, total);
        rows.reserve(count);
        for (std::size_t i = first; i < first + count; ++i)
            rows.push_back(to_catalog_item(c.items[i], listable));
    });
    // Done outside the lock, so a running read need not wait for it to store its next file.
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
    // An empty folder becomes no folder, the form in which `catalog_view` gets "every folder".
    if (*folder && (*folder)->empty())
        folder->reset();
    AppState& state = app_state(app);
    const catalog::CatalogView view = state.catalog.with(
        [&](const CatalogState& c) { return catalog_view(state, c, *kinds, *folder); });
    catalog::respond_catalog_view(request.reply, view);
}

void qvx_catalog_rows(const App& app, host::CommandRequest request) {
    AppState& state = app_state(app);
    const auto filter = filter_args(state, request);
    if (!filter)
        return;
    const auto sort = optional_arg<RowSort>(request, "sort");
    if (!sort) {
        reject_argument(request.reply, sort.error());
        return;
    }
    const auto dir = optional_arg<RowDir>(request, "dir");
    if (!dir) {
        reject_argument(request.reply, dir.error());
        return;
    }
    const auto window = window_args(request);
    if (!window)
        return;
    host::Json out = host::Json::object();
    std::vector<host::Json> rows;
    host::Json selection;
    state.catalog.with([&](CatalogState& c) {
        // Outlives this catalogue: `start_catalog_read` copies it into the next state, so a new
        // read starts with the kinds the page last asked for.
        c.list_kinds = filter->kinds;
        // `order` is a reference to positions in `c.items`, so it is used only inside this lambda,
        // while the lock is held. Without arguments the rows come by date, ascending.
        const std::vector<std::uint32_t>& order = ordered_rows(
            c, *filter, sort->value_or(RowSort::date), dir->value_or(RowDir::asc) == RowDir::desc);
        const auto [first, count] =
            write_window(out, c, order.size(), *window, kDefaultRowLimit, kMaxRowLimit);
        rows.reserve(count);
        for (std::size_t i = first; i < first + count; ++i)
            rows.push_back(catalog_row(c, order[i], filter->listable));
        // Takes the filter but not the window, so the summary does not change as the page scrolls.
        selection = write_selection_summary(summarize_selection(c, *filter));
    });
    serialize_catalog_items(out, std::move(rows));
    out["selection"] = std::move(selection);
    request.reply.resolve(std::move(out));
}

void qvx_catalog_select(const App& app, host::CommandRequest request) {
    AppState& state = app_state(app);
    const auto filter = filter_args(state, request);
    if (!filter)
        return;
    const auto op = required_arg<SelectOp>(request, "op");
    if (!op) {
        reject_argument(request.reply, op.error());
        return;
    }
    std::vector<std::string> ids;
    // "ids" is required for this operation alone; the others ignore it.
    if (*op == SelectOp::ids) {
        auto listed = required_arg<std::vector<std::string>>(request, "ids");
        if (!listed) {
            reject_argument(request.reply, listed.error());
            return;
        }
        ids = std::move(*listed);
    }
    const auto on = optional_arg<bool>(request, "on");
    if (!on) {
        reject_argument(request.reply, on.error());
        return;
    }
    // Only `ids` and `visible` use the flag; `only_new` and `keep` act the same whatever "on"
    // says.
    const std::uint8_t flag = on->value_or(true) ? 1 : 0;
    host::Json out = host::Json::object();
    state.catalog.with([&](CatalogState& c) {
        c.list_kinds = filter->kinds;
        // Gives files without a flag yet a 0, so that every position in `c.items` is also a valid
        // one in `c.selected` below.
        c.selected.resize(c.items.size());
        switch (*op) {
            case SelectOp::ids:
                // The filter is not applied here: a listed id is changed even when its row is
                // outside the chosen kinds or folder. Unknown ids are skipped.
                for (const std::string& id : ids) {
                    const auto found = c.index.find(std::string_view(id));
                    if (found != c.index.end())
                        c.selected[found->second] = flag;
                }
                break;
            case SelectOp::visible:
                // Rows that are not visible keep their flag, so selections made in several folders
                // add up.
                for (std::size_t i = 0; i < c.items.size(); ++i)
                    if (row_visible(c.items[i], *filter))
                        c.selected[i] = flag;
                break;
            case SelectOp::only_new:
                // Writes every flag, clearing known files and those of other kinds. The folder
                // plays no part, as `in_kinds` is asked instead of `row_visible`.
                for (std::size_t i = 0; i < c.items.size(); ++i)
                    c.selected[i] = in_kinds(c.items[i], *filter) && !c.items[i].known ? 1 : 0;
                break;
            case SelectOp::keep: {
                // Keys are stored because the next read replaces the whole state, flags and
                // positions included. `start_catalog_read` hands them to that read. A second
                // "keep" replaces the first, and the current selection stays as it is.
                std::unordered_set<std::string> keys;
                for (std::size_t i = 0; i < c.items.size(); ++i)
                    if (c.selected[i] && in_kinds(c.items[i], *filter))
                        keys.insert(selection_key(c.items[i].item));
                c.pending_keep = std::move(keys);
                break;
            }
        }
        out["generation"] = c.generation;
        out["selection"] = write_selection_summary(summarize_selection(c, *filter));
    });
    request.reply.resolve(std::move(out));
}

void qvx_catalog_selected(const App& app, host::CommandRequest request) {
    AppState& state = app_state(app);
    // Leaves the folder out, so files selected in a folder the page no longer shows are still
    // returned.
    const auto filter = filter_args(state, request, false);
    if (!filter)
        return;
    host::Json out = host::Json::object();
    host::Json ids = host::Json::array();
    state.catalog.with([&](const CatalogState& c) {
        out["generation"] = c.generation;
        for (std::size_t i = 0; i < c.items.size(); ++i)
            if (is_selected(c, i) && in_kinds(c.items[i], *filter))
                ids.push_back(c.items[i].item.id);
    });
    out["ids"] = std::move(ids);
    request.reply.resolve(std::move(out));
}

void qvx_catalog_lookup(const App& app, host::CommandRequest request) {
    const auto ids = required_arg<std::vector<std::string>>(request, "ids");
    if (!ids) {
        reject_argument(request.reply, ids.error());
        return;
    }
    AppState& state = app_state(app);
    const KindSet listable = listable_set(settings_snapshot(state).show_other_device_files);
    host::Json out = host::Json::object();
    std::vector<host::Json> rows;
    state.catalog.with([&](const CatalogState& c) {
        out["generation"] = c.generation;
        // An id asked twice gives two rows and an unknown one gives none, so the caller must match
        // rows by id, not by position.
        for (const std::string& id : *ids) {
            const auto found = c.index.find(std::string_view(id));
            if (found != c.index.end())
                rows.push_back(catalog_row(c, found->second, listable));
        }
    });
    serialize_catalog_items(out, std::move(rows));
    request.reply.resolve(std::move(out));
}

void qvx_catalog_refresh(const App& app, host::CommandRequest request) {
    AppState& state = app_state(app);
    const bool has_current =
        state.device.with([](const DeviceState& d) { return d.current.has_value(); });
    if (!has_current) {
        respond_error(request.reply, no_session_error());
        return;
    }
    // Only a download blocks the refresh. A read already running does not: `start_catalog_read`
    // sets its cancel flag and raises the generation, which makes its late results stale.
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
