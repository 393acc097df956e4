/*
 * Answers a thumbnail request by checking the arguments in turn, looking in the shared cache and
 * running the maker only on a miss. Look-up and insertion lock the cache separately, so two
 * requests that miss on the same key at the same time can both run the maker.
 */
#include "app/shell/local_thumbnail.hpp"

#include <algorithm>
#include <limits>

#include "app/shell/args.hpp"
#include "app/shell/data_url.hpp"
#include "app/shell/reply.hpp"
#include "platform/imaging/thumbnail.hpp"
#include "qvx-core/names.hpp"

namespace qvx::shell {

ThumbnailMaker system_thumbnail_maker() {
    return [](const std::filesystem::path& path, std::uint32_t side) {
        const bool video =
            file_kind(path.filename().string(), classify_file(path)) == FileKind::video;
        return imaging::thumbnail_png(path, side, video);
    };
}

std::optional<std::string> local_thumbnail(AppState& state, const std::string& path,
                                           const std::optional<std::string>& folder,
                                           std::optional<std::uint64_t> size,
                                           const ThumbnailMaker& maker) {
    const std::string full = folder ? join_relative_path(*folder, path).string() : path;
    const std::uint64_t asked = size.value_or(kDefaultThumbnailSize);
    const std::string key = local_thumbnail_key(asked, full);
    // The outer optional says whether the key is cached, the inner one whether there is a
    // thumbnail. A remembered "none" is therefore a hit and returns here.
    if (auto hit = state.thumbnails.with([&](ThumbCache& c) { return c.get(key); }))
        return *hit;

    // The clamp runs on 64 bits, before the narrowing, so a huge size becomes 1024 instead of
    // wrapping. Sizes 10 and 16 both give side 16 but keep separate keys.
    const auto side = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(asked, 16, 1024));
    std::optional<std::string> answer;
    if (auto png = maker(full, side))
        answer = png_data_url(std::move(*png));
    // Not reached when the maker throws, so such a failure leaves no entry behind.
    state.thumbnails.with([&](ThumbCache& c) { c.insert(key, answer); });
    return answer;
}

void qvx_local_thumbnail(const App& app, host::CommandRequest request) {
    run_as_task(
        app, std::move(request),
        [](const App& a, host::CommandRequest& req) {
            auto path = required_arg<std::string>(req, "path");
            if (!path)
                return reject_argument(req.reply, path.error());
            auto folder = optional_arg<std::string>(req, "folder");
            if (!folder)
                return reject_argument(req.reply, folder.error());
            auto size = optional_arg<std::uint64_t>(req, "size");
            if (!size)
                return reject_argument(req.reply, size.error());
            // The first star reaches the optional, the second its value; 4294967296 is the
            // smallest size refused.
            if (*size && **size > std::numeric_limits<std::uint32_t>::max())
                return reject_argument(
                    req.reply, argument_error(req, "size",
                                              "invalid value: integer `" + std::to_string(**size) +
                                                  "`, expected u32"));
            const auto answer =
                local_thumbnail(a.state(), *path, *folder, *size, system_thumbnail_maker());
            req.reply.resolve(answer ? host::Json(*answer) : host::Json(nullptr));
        },
        // A thumbnail that could not be made at all is no thumbnail; it is not cached.
        [](host::Reply& reply, const std::string&) { reply.resolve(host::Json(nullptr)); });
}

}  // namespace qvx::shell
