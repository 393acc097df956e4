#include "app/external/drive_listing.hpp"

#include "app/external/drive_aside.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "app/external/drive_capture.hpp"
#include "app/external/set_aside.hpp"
#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"
#include "platform/fs.hpp"
#include "qvx-core/external.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxDepth = 64;
constexpr std::int64_t kProgressEveryMs = 200;
constexpr std::string_view kRenameLogName = "_rename_log.csv";

// Milliseconds since `last`; a clock that went backwards counts as 0.
std::int64_t elapsed_ms(Clock::time_point last, Clock::time_point now) {
    if (now < last)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
}

void emit_progress(host::Host& host, std::uint64_t job_id, std::string_view phase,
                   std::uint64_t files, std::uint64_t done, std::uint64_t total) {
    host::Json payload = host::Json::object();
    payload["jobId"] = job_id;
    payload["phase"] = std::string(phase);
    payload["files"] = files;
    payload["done"] = done;
    payload["total"] = total;
    (void)host.emit(kExternalProgressEvent, payload);
}

// The files in `folder` and below it, as the walk would have listed them, for a folder past the
// depth the walk reads. A folder whose path grows past the system's limit (a second mount of a
// folder inside itself never ends) cannot be opened and counts as one entry.
std::uint64_t count_files_below(const std::filesystem::path& folder,
                                const shell::CancelFlag& cancel) {
    if (cancel && cancel->load())
        return 0;
    std::vector<std::pair<std::string, fs::FileType>> entries;
    {
        // Closed before going deeper: one open folder at a time, however deep.
        auto stream = fs::DirStream::open(folder);
        if (!stream)
            return stream.error().code == ENAMETOOLONG ? 1 : 0;
        for (;;) {
            auto next = stream->next();
            if (!next || !*next)
                break;
            if (!(*next)->name.starts_with('.'))
                entries.emplace_back(std::move((*next)->name), (*next)->type);
        }
    }
    std::uint64_t count = 0;
    for (const auto& [name, type] : entries) {
        if (type == fs::FileType::regular && name != kRenameLogName)
            ++count;
        else if (type == fs::FileType::directory)
            count += count_files_below(folder / name, cancel);
    }
    return count;
}

void walk_folder(const std::filesystem::path& root, const std::string& rel, unsigned depth,
                 const shell::CancelFlag& cancel, std::vector<WalkEntry>& out,
                 const std::function<void()>& on_file, WalkCounts& counts,
                 const SetAsideRestore& restore) {
    if (cancel && cancel->load())
        return;
    const std::filesystem::path folder = join_relative_path(root, rel);
    // Past the depth the walk reads, files are counted so that the user hears of them.
    if (depth > kMaxDepth) {
        counts.too_deep += count_files_below(folder, cancel);
        return;
    }
    std::vector<fs::DirEntry> entries;
    const auto read_folder = [&] {
        entries.clear();
        auto stream = fs::DirStream::open(folder);
        if (!stream)
            return false;
        for (;;) {
            auto next = stream->next();
            if (!next || !*next)
                break;  // a read error ends the folder with what was read
            entries.push_back(std::move(**next));
        }
        return true;
    };
    if (!read_folder())
        return;
    // A photo a kill left set aside in the middle of its deletion gets its name back, and is
    // listed under it.
    if (restore &&
        std::any_of(entries.begin(), entries.end(),
                    [](const fs::DirEntry& e) {
                        return is_set_aside_name(e.name) || is_aside_folder_name(e.name);
                    }) &&
        restore(folder) > 0 && !read_folder())
        return;
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    for (const fs::DirEntry& entry : entries) {
        if (entry.name.starts_with('.'))
            continue;
        // A name that is not text cannot be shown nor sent as an id: left out, and counted so
        // that the user hears of it.
        if (!unicode::is_valid_utf8(entry.name)) {
            if (entry.type == fs::FileType::directory || entry.type == fs::FileType::regular)
                ++counts.invalid_names;
            continue;
        }
        const std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
        switch (entry.type) {
            case fs::FileType::directory:
                walk_folder(root, child, depth + 1, cancel, out, on_file, counts, restore);
                break;
            case fs::FileType::regular: {
                if (entry.name == kRenameLogName)
                    break;
                const auto st = fs::stat(folder / entry.name, false);
                if (!st || st->type != fs::FileType::regular)
                    break;
                out.push_back(WalkEntry{child, st->size, st->times.modified_ns});
                if (on_file)
                    on_file();
                break;
            }
            default:
                // Links are not followed; pipes, sockets and devices are no photos and would
                // block or stream forever when opened.
                break;
        }
    }
}

// The items without those inside the destination, when it lies strictly inside the source.
void drop_destination(std::vector<ExternalItem>& items, const std::string& source,
                      const std::optional<std::string>& destination) {
    if (!destination)
        return;
    const std::optional<std::string> rel = relative_path_within(*destination, source);
    if (!rel || rel->empty())
        return;
    const std::string prefix = unicode::to_lower(*rel) + "/";
    std::erase_if(items, [&](const ExternalItem& item) {
        return unicode::to_lower(item.id).starts_with(prefix);
    });
}

}  // namespace

void walk_external_folder(const std::filesystem::path& root, const shell::CancelFlag& cancel,
                          std::vector<WalkEntry>& out, const std::function<void()>& on_file,
                          WalkCounts* counts, const SetAsideRestore& restore) {
    WalkCounts found;
    walk_folder(root, std::string(), 0, cancel, out, on_file, found, restore);
    if (counts)
        *counts = found;
}

void run_external_listing(shell::AppState& state, host::Host& host, const shell::JobGuard& job,
                          const ListingJob& input) {
    const shell::CancelFlag& cancel = job.cancel();
    const auto cancelled = [&] { return cancel && cancel->load(); };
    const SteadyClock now = input.now ? input.now : SteadyClock(&Clock::now);
    Clock::time_point last = now();
    emit_progress(host, job.id(), "listing", 0, 0, 0);

    const std::filesystem::path root(input.source);
    // Photos a kill left set aside in this folder get their names back before it is read: those
    // the register notes (their long names and times), then any other the walk meets.
    const SetAsideRegister set_aside = SetAsideRegister::beside_logs(state.log_dir);
    // Each photo given back is told on the list the user sees next, in the window's language.
    std::vector<std::string> given_back;
    (void)restore_registered_set_asides(set_aside, root, &state.activity, &given_back);
    std::vector<WalkEntry> walked;
    WalkCounts left_out;
    walk_external_folder(
        root, cancel, walked,
        [&] {
            const Clock::time_point t = now();
            if (elapsed_ms(last, t) >= kProgressEveryMs) {
                last = t;
                emit_progress(host, job.id(), "listing", walked.size(), 0, 0);
            }
        },
        &left_out,
        [&](const std::filesystem::path& folder) {
            return restore_set_aside_sources(folder, &set_aside, &state.activity, &given_back);
        });

    const CaptureReader read_captured =
        input.read_captured ? input.read_captured : CaptureReader(&read_drive_capture_date);
    std::vector<ExternalItem> items;
    items.reserve(walked.size());
    const std::uint64_t total = walked.size();
    for (WalkEntry& entry : walked) {
        if (cancelled())
            break;
        const std::filesystem::path path = join_relative_path(root, entry.id);
        ExternalItem item;
        item.category = classify_file(path);
        item.kind = file_kind(entry.id, item.category);
        item.captured = read_captured(path);
        item.size = entry.size;
        item.modified_ns = entry.modified_ns;
        item.id = std::move(entry.id);
        items.push_back(std::move(item));
        const std::uint64_t n = items.size();
        const Clock::time_point t = now();
        if (n == total || elapsed_ms(last, t) >= kProgressEveryMs) {
            last = t;
            emit_progress(host, job.id(), "dates", total, n, total);
        }
    }

    drop_destination(items, input.source, input.destination);
    const bool was_cancelled = cancelled();
    const std::uint64_t count = items.size();
    state.external.with([&](std::optional<shell::ExternalSession>& session) {
        if (!session || !same_folder(session->source, input.source))
            return;
        session->items = std::move(items);
        session->rebuild_index();
        session->reading = false;
    });

    host::Json done = host::Json::object();
    done["jobId"] = job.id();
    done["cancelled"] = was_cancelled;
    done["error"] = nullptr;
    done["count"] = count;
    done["invalidNames"] = left_out.invalid_names;
    done["tooDeep"] = left_out.too_deep;
    // Photos a cut move had set aside, given back: told on the list the user sees next.
    if (!given_back.empty())
        done["givenBack"] = given_back;
    job.free_slot();  // the page may start the copy the moment it hears of the end
    (void)host.emit(kExternalDoneEvent, done);
}

std::expected<std::uint64_t, shell::CmdError> start_external_scan(const shell::App& app,
                                                                  ListingJob input) {
    shell::AppState& state = app.state();
    const auto st = fs::stat(input.source, true);
    if (!st || st->type != fs::FileType::directory)
        return std::unexpected(shell::not_found_error(input.source));
    auto claimed = shell::claim_job(state.jobs, shell::kExternalScanJob);
    if (!claimed)
        return std::unexpected(claimed.error());
    const std::uint64_t id = claimed->id;
    state.external.with([&](std::optional<shell::ExternalSession>& session) {
        session.emplace();
        session->source = input.source;
        session->reading = true;
    });

    auto shared = app.shared_state();
    host::Host& host = app.host();
    auto job_input = std::make_shared<ListingJob>(std::move(input));
    auto started =
        shell::start_job_thread(shell::JobGuard(state.jobs, std::move(*claimed)),
                                [shared, &host, job_input](shell::JobGuard& guard) {
                                    run_external_listing(*shared, host, guard, *job_input);
                                });
    if (!started) {
        // Nothing will fill the session: it stands empty rather than reading forever.
        state.external.with([&](std::optional<shell::ExternalSession>& session) {
            if (session && same_folder(session->source, job_input->source))
                session->reading = false;
        });
        return std::unexpected(shell::io_cmd_error_text(started.error()));
    }
    return id;
}

void qvx_external_scan(const shell::App& app, host::CommandRequest request) {
    auto source = shell::required_arg<std::string>(request, "source");
    if (!source) {
        shell::reject_argument(request.reply, source.error());
        return;
    }
    auto destination = shell::optional_arg<std::string>(request, "destination");
    if (!destination) {
        shell::reject_argument(request.reply, destination.error());
        return;
    }
    ListingJob input;
    input.source = std::move(*source);
    input.destination = std::move(*destination);
    shell::respond_job_started(request.reply, start_external_scan(app, std::move(input)));
}

}  // namespace qvx::external
