#include "app/download/device_thumbnail.hpp"

#include <cstring>
#include <mutex>
#include <span>
#include <string_view>

#include "app/shell/args.hpp"
#include "app/shell/data_url.hpp"
#include "app/shell/device_errors.hpp"
#include "app/shell/job_cmds.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/thumb_cache.hpp"

namespace qvx::download {

namespace {

// Whether the bytes open as a picture the web view decodes (JPEG, PNG, GIF, BMP, WebP).
bool looks_like_picture(std::span<const std::uint8_t> b) {
    const auto starts = [&](std::string_view sig, std::size_t at = 0) {
        return b.size() >= at + sig.size() &&
               std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
    };
    return starts("\xFF\xD8\xFF") || starts("\x89PNG") || starts("GIF8") ||
           (starts("BM") && b.size() > 26) || (starts("RIFF") && starts("WEBP", 8));
}

}  // namespace

std::expected<std::optional<std::string>, shell::CmdError> read_device_thumbnail(
    const shell::App& app, const std::string& id) {
    shell::AppState& state = app.state();
    // Leaving the device (or reading its catalogue again) cancels the catalogue's flag: a
    // thumbnail of that catalogue is no longer wanted, and its device call ends.
    std::uint64_t generation = 0;
    device::CancelFlag cancel;
    state.catalog.with([&](const shell::CatalogState& catalog) {
        generation = catalog.generation;
        cancel = catalog.cancel;
    });
    const std::string key = shell::device_thumbnail_key(generation, id);
    if (auto hit =
            state.thumbnails.with([&](const shell::ThumbCache& cache) { return cache.get(key); }))
        return std::move(*hit);

    if (auto idle = shell::ensure_device_idle(state); !idle)
        return std::unexpected(idle.error());
    const bool known = state.catalog.with(
        [&](const shell::CatalogState& catalog) { return catalog.index.contains(id); });
    if (!known)
        return std::unexpected(shell::not_found_error(id));

    device::DeviceResult<std::optional<std::vector<std::uint8_t>>> bytes;
    {
        std::lock_guard lock(state.session.mutex);
        if (!state.session.session)
            return std::unexpected(shell::no_session_error());
        bytes = state.session.session->thumbnail(id, cancel);
    }
    if (!bytes)
        return std::unexpected(shell::device_cmd_error(bytes.error()));
    // Only a picture the page can show becomes one: anything else (a preview in a form the
    // web view cannot decode, a few stray bytes) is no thumbnail, and the file's kind stands
    // in for it.
    std::optional<std::string> value;
    if (*bytes && looks_like_picture(**bytes))
        value = shell::data_url(**bytes);
    state.thumbnails.with([&](shell::ThumbCache& cache) { cache.insert(key, value); });
    return value;
}

namespace {

void thumbnail_task(const shell::App& app, host::CommandRequest& request) {
    auto id = shell::required_arg<std::string>(request, "id");
    if (!id) {
        shell::reject_argument(request.reply, id.error());
        return;
    }
    auto answer = read_device_thumbnail(app, *id);
    if (!answer) {
        shell::respond_error(request.reply, std::move(answer.error()));
        return;
    }
    request.reply.resolve(*answer ? host::Json(std::move(**answer)) : host::Json(nullptr));
}

}  // namespace

void qvx_device_thumbnail(const shell::App& app, host::CommandRequest request) {
    shell::run_as_task(app, std::move(request), &thumbnail_task,
                       [](host::Reply& reply, const std::string& what) {
                           shell::respond_error(reply, shell::CmdError{"deviceError", what});
                       });
}

}  // namespace qvx::download
