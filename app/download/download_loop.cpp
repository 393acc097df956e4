#include "app/download/download_loop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "app/download/download_target.hpp"
#include "app/external/file_transfer.hpp"
#include "platform/fs.hpp"

namespace qvx::download {

namespace {

using device::DeviceError;
using device::DeviceErrorKind;

// "cópia não conferida": the copy could not be confirmed, so the device keeps the file.
constexpr std::string_view kUnconfirmedText = "cópia não conferida";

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

// Closes a descriptor when dropped, unless it was closed on purpose.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the errno of a failed close (a late write error), else 0.
    int close_checked() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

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

std::optional<std::int64_t> unix_ns(const std::optional<DateTime>& date) {
    if (!date)
        return std::nullopt;
    return date->unix_seconds() * 1'000'000'000 + static_cast<std::int64_t>(date->nanos);
}

// One file, steps from its target path to its deletion from the device.
// `destination_durable`: the destination's own entry in its parent is on the disk.
FileOutcome copy_one(const LoopInput& in, const DownloadTask& task, bool can_delete_now,
                     bool destination_durable, const device::ProgressCallback& on_progress) {
    const std::string& name = task.target_name ? *task.target_name : task.item.name;
    auto target = download_target_path(in.destination, name);
    if (!target)
        return failed(task, target.error());
    const std::filesystem::path folder = target->parent_path();
    if (auto made = fs::create_dirs(folder); !made)
        return failed(task, io_error(made.error().code));
    if (!inside_destination(in.destination, folder))
        return failed(task, TargetError::outside_destination);
    if (fs::exists_no_follow(*target))
        return outcome(task, OutcomeKind::conflict);

    auto temp = create_temporary_file(*target, in.temporary_suffix);
    if (!temp)
        return failed(task, io_error(temp.error()));
    Fd fd(temp->fd);
    external::TemporaryCopy& guard = temp->guard;  // removes the file on every early return

    CountingWriter writer(fd.get());
    auto read = in.session.read_file(task.item.id, writer, in.cancel, on_progress);
    if (!read) {
        if (read.error().kind == DeviceErrorKind::Cancelled)
            return outcome(task, OutcomeKind::stopped_by_cancel);
        return failed(task, read.error());
    }
    // Every file is made durable before it gets its name, so a name never shows a partial file
    // after a power cut, and the device's copy is only deleted once this one is on the disk.
    if (::fsync(fd.get()) != 0)
        return failed(task, io_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failed(task, io_error(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (writer.written() != length)
        return failed(task, SizeMismatch{writer.written(), length});
    if (task.item.size && *task.item.size != writer.written())
        return failed(task, SizeMismatch{*task.item.size, writer.written()});

    if (const auto when = unix_ns(task.item.modified ? task.item.modified : task.item.created)) {
        const struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(*when / 1'000'000'000), static_cast<long>(*when % 1'000'000'000)}};
        (void)::futimens(fd.get(), times);  // a copy with another date is still a good copy
    }
    if (const int error = fd.close_checked(); error != 0)
        return failed(task, io_error(error));

    if (auto moved = fs::rename_no_replace(guard.path(), *target); !moved) {
        if (moved.error().code == EEXIST)
            return outcome(task, OutcomeKind::conflict);  // a name that appeared meanwhile
        return failed(task, io_error(moved.error().code));
    }
    guard.release();
    const bool durable = external::sync_folder(folder) && destination_durable;
    FileOutcome out = outcome(task, OutcomeKind::downloaded);
    out.final_path = *target;
    out.deletion = delete_if_verified(in.session, task, in.delete_requested, can_delete_now,
                                      in.cancel, *target, durable);
    return out;
}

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
    const auto st = fs::stat(final_path, false);
    if (!durable || !st || st->type != fs::FileType::regular || st->size != *task.item.size)
        return {DeleteKind::failed, DeviceError::other(0, std::string(kUnconfirmedText))};
    if (auto deleted = session.delete_item(task.item.id); !deleted)
        return {DeleteKind::failed, deleted.error()};
    return {DeleteKind::deleted, std::nullopt};
}

LoopResult run_download_loop(const LoopInput& input, ProgressEmitter& progress) {
    LoopResult result;
    result.outcomes.reserve(input.tasks.size());
    DownloadProgress state;
    state.files_total = input.tasks.size();
    state.bytes_total = known_bytes(input.tasks);
    const bool can_delete_now = input.session.capabilities().canDelete;
    // The start may have just created the destination: its entry must reach the disk before a
    // file inside it may be deleted from the device.
    const bool destination_durable =
        !input.delete_requested || flush_folder_entry(input.destination);

    enum class Stop { none, cancelled, disconnected };
    Stop stop = Stop::none;
    for (const DownloadTask& task : input.tasks) {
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

        FileOutcome done = copy_one(input, task, can_delete_now, destination_durable, on_progress);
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

        state.bytes_done = saturating_add(bytes_before, file_bytes);
        ++state.files_done;
        state.current.reset();
        progress.emit(state);
    }
    return result;
}

}  // namespace qvx::download
