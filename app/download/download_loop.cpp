#include "app/download/download_loop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "app/download/already_downloaded.hpp"
#include "app/download/destination_problem.hpp"
#include "app/download/download_target.hpp"
#include "app/download/replacements.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/publish_ahead.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_mount.hpp"

namespace qvx::download {

namespace {

using device::DeviceError;
using device::DeviceErrorKind;

DeviceError io_error(int code) {
    return DeviceError::io(std::error_code(code, std::system_category()));
}

FileOutcome failed(const DownloadTask& task, FileFailure failure) {
    FileOutcome out;
    out.kind = OutcomeKind::failed;
    out.id = task.item.id;
    out.failure = std::move(failure);
    return out;
}

FileOutcome outcome(const DownloadTask& task, OutcomeKind kind) {
    FileOutcome out;
    out.kind = kind;
    out.id = task.item.id;
    return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Flushes the folder that holds `folder`'s own entry.
bool flush_folder_entry(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec)
        return false;
    if (path.filename().empty())
        path = path.parent_path();  // "a/b/" names the folder b
    return external::sync_folder(path.parent_path());
}

// Every target is one plain name directly inside the destination (`download_target_path`
// checks that on the name), so the folder of every file is the destination itself: it is made
// and opened once for the job, and every file is named relative to that handle from then on.
// The open folder, or what stops every file there.
std::expected<external::FolderHandle, FileFailure> prepare_destination(
    const std::string& destination) {
    if (auto made = fs::create_dirs(destination); !made)
        return std::unexpected(io_error(made.error().code));
    auto opened = external::DestinationFolders::open(destination);
    if (!opened)
        return std::unexpected(io_error(opened.error()));
    return opened->root();
}

// Whether the destination folder can still be reached and read, through the handle the job
// holds and by its path. A disk that went away mid-file fails the write with whatever its driver
// says (ECONNABORTED from a FUSE driver that died, EIO or ENOTCONN from others), and an EIO of a
// disk still there is a failing disk: what the disk shows afterwards tells them apart. The kernel
// may answer a look at the folder's attributes from its caches for a moment after the driver
// died, so the folder is opened afresh and its first entry read, which only the driver answers.
bool destination_reachable(const external::FilePlace& place, const std::string& destination) {
    struct stat st {};
    if (place.folder && ::fstat(place.folder->get(), &st) != 0)
        return false;
    const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    errno = 0;
    const bool read = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return read;
}

// The failure of a write or an examination of the destination that failed with `code`: the
// disk that is no longer there when the folder cannot be reached any more, and a full disk when
// it has no room left, whatever its driver answered (asked while the partial file still holds
// its space).
FileFailure destination_failure(int code, const external::FilePlace& place,
                                const std::string& destination) {
    if (!destination_reachable(place, destination))
        return io_error(ENODEV);
    return io_error(place.folder ? destination_write_error(code, place.folder->get()) : code);
}

// What `prepare_destination` found, asked when the first file with a usable name needs it (so
// a job whose names are all unusable creates nothing).
using PreparedDestination = std::optional<std::expected<external::FolderHandle, FileFailure>>;

// One file from its target path to a complete temporary beside it, or the file's final outcome
// when it gets no further.
std::expected<external::TemporaryCopy, FileOutcome> read_one(
    const LoopInput& in, const fs::FileSystemLimits& limits, PreparedDestination& destination,
    const DownloadTask& task, std::optional<external::FilePlace>& target_out,
    const device::ProgressCallback& on_progress) {
    // A planned name is written as planned: cut or changed here, it could name another file.
    auto target = task.target_name ? planned_target_path(in.destination, *task.target_name)
                                   : download_target_path(in.destination, task.item.name);
    if (!target)
        return std::unexpected(failed(task, target.error()));
    // A file the destination cannot hold fails now, not after it was read.
    if (task.item.size && limits.file_bytes && *task.item.size > *limits.file_bytes)
        return std::unexpected(failed(task, TargetError::file_too_large));
    if (!destination)
        destination = prepare_destination(in.destination);
    if (!*destination)
        return std::unexpected(failed(task, destination->error()));
    const external::FilePlace place{**destination, target->filename().native(), *target};
    if (fs::exists_at(place.folder->get(), place.name))
        return std::unexpected(outcome(task, OutcomeKind::conflict));

    auto temp = external::create_temporary_copy(
        place, in.temporary_suffix ? in.temporary_suffix : next_temporary_suffix);
    if (!temp)
        return std::unexpected(
            failed(task, destination_failure(temp.error(), place, in.destination)));
    external::TemporaryCopy copy = std::move(*temp);  // removed on every early return

    CountingWriter writer(copy.fd());
    auto read = in.session.read_file(task.item.id, writer, in.cancel, on_progress);
    if (!read) {
        if (read.error().kind == DeviceErrorKind::Cancelled)
            return std::unexpected(outcome(task, OutcomeKind::stopped_by_cancel));
        if (read.error().kind == DeviceErrorKind::Io &&
            (read.error().io_kind.category() == std::system_category() ||
             read.error().io_kind.category() == std::generic_category()))
            return std::unexpected(failed(
                task, destination_failure(read.error().io_kind.value(), place, in.destination)));
        return std::unexpected(failed(task, read.error()));
    }
    struct stat st {};
    if (::fstat(copy.fd(), &st) != 0)
        return std::unexpected(failed(task, destination_failure(errno, place, in.destination)));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (writer.written() != length)
        return std::unexpected(failed(task, SizeMismatch{writer.written(), length}));
    if (task.item.size && *task.item.size != writer.written())
        return std::unexpected(failed(task, SizeMismatch{*task.item.size, writer.written()}));

    if (const auto when = download_date_ns(task.item)) {
        struct timespec at = {static_cast<time_t>(*when / 1'000'000'000),
                              static_cast<long>(*when % 1'000'000'000)};
        if (at.tv_nsec < 0) {  // before 1970
            at.tv_nsec += 1'000'000'000;
            at.tv_sec -= 1;
        }
        copy.set_times(at, at);  // the device's date for both: see TemporaryCopy
    }
    copy.set_bytes(writer.written());
    copy.start_writeback();  // see file_transfer.hpp
    target_out = std::move(place);
    return copy;
}

// Files read ahead wait in memory for their turn, a copy of each, while a file read in its turn
// goes from the device library's buffer straight into its temporary: only files so small that
// the copy costs less than waking the device thread for each of them are read ahead.
constexpr std::uint64_t kReadAheadFileBytes = 64 * 1024;

// Small files are read from the device ahead of their turn, a window of them at a time,
// so that the device's work overlaps the writing here and the device thread is woken once
// per window rather than once per file. Not when each file's deletion on the device must come
// before the next read.
class ReadAheadWindow {
  public:
    explicit ReadAheadWindow(const LoopInput& in) : in_(in) {}

    // The task at `position` is about to be read: a new window starts there once the last
    // one is used up.
    void reach(std::size_t position) {
        if (in_.delete_requested || position < end_)
            return;
        std::vector<std::string> ids;
        std::uint64_t bytes = 0;
        end_ = position;
        for (; end_ < in_.tasks.size() && ids.size() < device::kReadAheadFiles; ++end_) {
            const auto& size = in_.tasks[end_].item.size;
            if (!size || *size > kReadAheadFileBytes || *size > device::kReadAheadBytes - bytes)
                break;
            bytes += *size;
            ids.push_back(in_.tasks[end_].item.id);
        }
        end_ = std::max(end_, position + 1);
        // One file alone gains nothing from being read ahead.
        if (ids.size() > 1)
            in_.session.read_ahead(ids, in_.cancel);
        else if (hinted_)
            in_.session.read_ahead({}, nullptr);
        hinted_ = ids.size() > 1;
    }
    // The task at `position` got no further than its read: the window no longer matches the
    // reads to come, so the next task starts a new one.
    void missed(std::size_t position) { end_ = position + 1; }
    // Nothing more is read: what was read ahead and not collected is let go.
    void drop() {
        if (hinted_)
            in_.session.read_ahead({}, nullptr);
        hinted_ = false;
    }

  private:
    const LoopInput& in_;
    std::size_t end_ = 0;  // tasks before this one were in a window
    bool hinted_ = false;
};

}  // namespace

std::uint64_t known_bytes(const std::vector<DownloadTask>& tasks) {
    std::uint64_t total = 0;
    for (const DownloadTask& task : tasks)
        if (task.item.size)
            total = saturating_add(total, *task.item.size);
    return total;
}

DeleteOutcome delete_if_verified(device::DeviceSession& session, const DownloadTask& task,
                                 bool delete_requested, bool can_delete_now,
                                 const device::CancelFlag& cancel,
                                 const std::filesystem::path& final_path, bool durable) {
    auto place = external::place_of(final_path);
    if (!place)
        place = external::FilePlace{std::make_shared<const fs::OwnedFd>(-1), {}, final_path};
    return delete_if_verified(session, task, delete_requested, can_delete_now, cancel, *place,
                              durable);
}

DeleteOutcome delete_if_verified(device::DeviceSession& session, const DownloadTask& task,
                                 bool delete_requested, bool can_delete_now,
                                 const device::CancelFlag& cancel,
                                 const external::FilePlace& final_place, bool durable) {
    if (!delete_requested)
        return {DeleteKind::not_requested, std::nullopt};
    if (!task.deletable)
        return {DeleteKind::not_deletable, std::nullopt};
    if (!task.item.size || *task.item.size == 0)
        return {DeleteKind::size_unknown, std::nullopt};
    if (!can_delete_now)
        return {DeleteKind::device_cannot_delete, std::nullopt};
    if (cancel && cancel->load())
        return {DeleteKind::cancelled, std::nullopt};
    const auto st = fs::stat_at(final_place.folder->get(), final_place.name);
    if (!durable || !st || st->type != fs::FileType::regular || st->size != *task.item.size) {
        // A destination that went away (a card pulled) is told as such; a copy missing or
        // changed in a destination still there is a copy not confirmed.
        if (!destination_reachable(final_place, final_place.path.parent_path().string()))
            return {DeleteKind::failed, io_error(ENODEV)};
        return {DeleteKind::failed, DeviceError::other(0, std::string(kUnconfirmedCopyText))};
    }
    auto deleted = session.delete_item(task.item.id, cancel);
    if (!deleted) {
        if (deleted.error().kind == DeviceErrorKind::Cancelled)
            return {DeleteKind::cancelled, std::nullopt};
        return {DeleteKind::failed, deleted.error()};
    }
    return {DeleteKind::deleted, std::nullopt, deleted->name_still_listed};
}

LoopResult run_download_loop(const LoopInput& input, ProgressEmitter& progress) {
    LoopResult result;
    result.outcomes.reserve(input.tasks.size());
    std::vector<external::FilePlace> places(input.tasks.size());
    DownloadProgress state;
    state.files_total = input.tasks.size();
    state.bytes_total = known_bytes(input.tasks);
    const bool can_delete_now = input.session.capabilities().canDelete;
    const auto now = [&input] {
        return input.now ? input.now() : std::chrono::steady_clock::now();
    };
    const auto step = [&input](LoopStep s) {
        if (input.before_step)
            input.before_step(s);
    };
    // The start may have just created the destination: its entry must reach the disk before a
    // file inside it may be deleted from the device.
    const bool destination_durable =
        !input.delete_requested || flush_folder_entry(input.destination);
    // Nothing of this job is in the destination yet: every temporary of ours there is a
    // leftover of an interrupted one.
    (void)shell::remove_leftover_temporaries(input.destination);
    const fs::FileSystemLimits limits = fs::file_system_limits(input.destination);
    PreparedDestination destination;

    // Every file is made durable before it gets its name, so a name never shows a partial file
    // after a power cut, and the device's copy is only deleted once this one is on the disk
    // under its name; the cost of that is paid per batch when nothing is deleted (a phone's
    // read is slow next to one flush, so deleting pays it per file).
    external::PublishBatch batch(input.limits);
    std::vector<std::size_t> waiting;  // batch index -> task position
    using Replaced = std::vector<std::optional<FinishedReplacement>>;

    // The file that replaces an existing one is put over it right after its own rename, before
    // the folder is flushed: its photo has its final name when the batch is durable, before
    // any deletion. Inside the very folder the file landed in, whatever its name is now.
    const auto replace_after_rename = [](const external::PublishBatch::Outcome& out) {
        const std::filesystem::path through = fs::path_through(out.place.folder->get());
        return finish_replacement(through.empty() ? out.target : through / out.place.name);
    };

    // Records what became of a published batch (`positions`: batch index -> task position),
    // reports each landed file and then the batch, and only then deletes on the device.
    const auto land = [&](std::vector<external::PublishBatch::Outcome> published,
                          const std::vector<std::size_t>& positions, Replaced& replaced) {
        std::vector<bool> seen(positions.size(), false);
        std::vector<std::pair<std::size_t, bool>> landed;  // position, durable and named
        for (external::PublishBatch::Outcome& out : published) {
            seen[out.index] = true;
            const std::size_t position = positions[out.index];
            const DownloadTask& task = input.tasks[position];
            FileOutcome& done = result.outcomes[position];
            if (!out.published) {
                const int code = out.published.error().code;
                // A name that appeared meanwhile is a clash, never replaced.
                done = code == EEXIST
                           ? outcome(task, OutcomeKind::conflict)
                           : failed(task, destination_failure(code != 0 ? code : EIO, out.place,
                                                              input.destination));
                continue;
            }
            done = outcome(task, OutcomeKind::downloaded);
            bool named = true;
            if (std::optional<FinishedReplacement>& r = replaced[out.index]) {
                // Said by the destination's own path, and checked through the folder's handle.
                done.final_path =
                    r->path.empty() ? r->path : out.target.parent_path() / r->path.filename();
                places[position] = external::place_in(out.place.folder, out.target.parent_path(),
                                                      r->path.filename().string());
                done.replacement = std::move(r->errors);
                named = r->named;
            } else {
                done.final_path = std::move(out.target);
                places[position] = std::move(out.place);
            }
            landed.emplace_back(position, out.folder_durable && destination_durable && named);
            if (input.on_landed)
                input.on_landed(task);
        }
        // Publishing stopped early (memory ran out): whether these got their names is not
        // known, so they count as failed and stay on the device.
        for (std::size_t i = 0; i < positions.size(); ++i)
            if (!seen[i])
                result.outcomes[positions[i]] = failed(input.tasks[positions[i]], io_error(ENOMEM));
        if (input.after_batch)
            input.after_batch();
        for (const auto& [position, durable] : landed) {
            step(LoopStep::delete_on_device);
            FileOutcome& done = result.outcomes[position];
            done.deletion =
                delete_if_verified(input.session, input.tasks[position], input.delete_requested,
                                   can_delete_now, input.cancel, places[position], durable);
        }
    };

    // The batch waiting here, published on this thread.
    const auto publish = [&] {
        if (batch.empty())
            return;
        step(LoopStep::flush);
        Replaced replaced(waiting.size());
        auto published = batch.publish(
            [&](const external::PublishBatch::Outcome& out) {
                if (!input.tasks[waiting[out.index]].replaces)
                    return;
                step(LoopStep::replace);
                replaced[out.index] = replace_after_rename(out);
            },
            [&] { step(LoopStep::rename); });
        land(std::move(published), waiting, replaced);
        waiting.clear();
    };

    // When nothing is deleted, a batch is published on a thread of its own while the next one
    // is read, so the waits for the disk overlap the device's reads. The batch before lands
    // first (its files reported, the batch saved) before the next one is handed over. The
    // steps of a batch published there are not announced one by one: only its hand-over.
    external::PublishAhead publisher;
    std::vector<std::size_t> in_flight;  // the batch being published: index -> task position
    auto in_flight_replaced = std::make_shared<Replaced>();
    const auto settle = [&] {
        auto published = publisher.finish();
        if (in_flight.empty())
            return;
        land(std::move(published), in_flight, *in_flight_replaced);
        in_flight.clear();
    };
    const auto publish_ahead = [&] {
        settle();
        if (batch.empty())
            return;
        step(LoopStep::flush);
        std::vector<bool> replaces(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i)
            replaces[i] = input.tasks[waiting[i]].replaces;
        in_flight = std::exchange(waiting, {});
        in_flight_replaced = std::make_shared<Replaced>(in_flight.size());
        publisher.start(std::exchange(batch, external::PublishBatch(input.limits)),
                        [replaces = std::move(replaces), replaced = in_flight_replaced,
                         replace_after_rename](const external::PublishBatch::Outcome& out) {
                            if (replaces[out.index])
                                (*replaced)[out.index] = replace_after_rename(out);
                        });
    };

    enum class Stop { none, cancelled, disconnected };
    Stop stop = Stop::none;
    ReadAheadWindow ahead(input);
    for (std::size_t position = 0; position < input.tasks.size(); ++position) {
        const DownloadTask& task = input.tasks[position];
        if (stop != Stop::none) {
            result.outcomes.push_back(outcome(task, stop == Stop::cancelled
                                                        ? OutcomeKind::stopped_by_cancel
                                                        : OutcomeKind::stopped_by_disconnect));
            continue;
        }
        if (input.cancel && input.cancel->load()) {
            result.cancelled = true;
            stop = Stop::cancelled;
            result.outcomes.push_back(outcome(task, OutcomeKind::stopped_by_cancel));
            continue;
        }

        state.current = task.item.name;
        progress.emit(state);
        const std::uint64_t bytes_before = state.bytes_done;
        std::uint64_t file_bytes = 0;
        const device::ProgressCallback on_progress = [&](std::uint64_t so_far) {
            file_bytes = so_far;
            DownloadProgress copy = state;
            copy.bytes_done = saturating_add(bytes_before, so_far);
            progress.emit(copy);
        };

        step(LoopStep::read);
        ahead.reach(position);
        std::optional<external::FilePlace> target;
        auto read = read_one(input, limits, destination, task, target, on_progress);
        if (read) {
            const auto written = now();
            batch.add(waiting.size(), std::move(*read), std::move(*target), written);
            waiting.push_back(result.outcomes.size());
            result.outcomes.push_back(outcome(task, OutcomeKind::downloaded));  // filled then
            // With deletion on, each file lands and leaves the device before the next is read,
            // so a cancel or an unplug later on leaves every earlier file done in full.
            if (input.delete_requested)
                publish();
            else if (batch.due(written))
                publish_ahead();
        } else {
            ahead.missed(position);
            FileOutcome& done = read.error();
            if (done.kind == OutcomeKind::stopped_by_cancel) {
                result.cancelled = true;
                stop = Stop::cancelled;
            }
            if (done.kind == OutcomeKind::failed) {
                const auto* error = std::get_if<DeviceError>(&*done.failure);
                if (error && (error->kind == DeviceErrorKind::Locked ||
                              error->kind == DeviceErrorKind::Disconnected))
                    stop = Stop::disconnected;
            }
            result.outcomes.push_back(std::move(done));
        }

        state.bytes_done = saturating_add(bytes_before, file_bytes);
        ++state.files_done;
        state.current.reset();
        progress.emit(state);
    }
    ahead.drop();
    // What was complete when the loop stopped still gets its name.
    settle();
    publish();
    if (destination && *destination)
        result.destination = **destination;
    return result;
}

}  // namespace qvx::download
