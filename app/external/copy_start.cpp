#include "app/external/copy_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include <memory>
#include <set>
#include <utility>

#include "app/external/copy_layout_arg.hpp"
#include "app/external/copy_plan.hpp"
#include "app/external/destination_lock.hpp"
#include "app/external/external_session.hpp"
#include "app/external/source_removal.hpp"
#include "app/external/target_limits.hpp"
#include "app/shell/args.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "platform/fs.hpp"
#include "platform/fs_places.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/undo.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

// True when the open folders `a` and `b` are one folder now (both open at this moment, on one
// mount: the numbers tell).
bool one_folder_now(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::expected<std::shared_ptr<const void>, shell::CmdError> lock_destination(
    const std::filesystem::path& destination, std::uint64_t job,
    const std::shared_ptr<const fs::OwnedFd>& drive) {
    auto fd = std::make_shared<const fs::OwnedFd>(
        ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0)
        return std::unexpected(shell::io_cmd_error_text(fs::os_error_text(errno)));
    const shell::CmdError busy{
        "busy", shell::pick("Outra cópia está gravando nesta pasta de destino agora. Espere "
                            "ela terminar e tente de novo.",
                            "Another copy is writing into this destination folder now. Wait "
                            "for it to finish and try again.")};
    // A card's root is the drive's folder too: its lock, taken already, is this folder's (a
    // second lock on it, through another descriptor, would refuse this very copy).
    if (!drive || !one_folder_now(drive->get(), fd->get())) {
        const auto taken = fs::try_lock_exclusive(fd->get());
        // A file system without locks (some network shares) still has the folder's own entry.
        if (taken && !*taken)
            return std::unexpected(busy);
    }
    auto entry = take_folder_lock(fd, job);
    if (!entry && entry.error() == FolderLockError::busy) {
        // Named, with its owner: what stands in the way, and what to do about it.
        const std::string lock =
            unicode::lossy_utf8((destination / std::string(kFolderLockName)).string());
        const std::string owner = folder_lock_owner(fd->get());
        return std::unexpected(shell::CmdError{
            "busy",
            fmt::format(
                fmt::runtime(shell::pick(
                    "Outra cópia (processo {}) está gravando nesta pasta de destino agora: ela "
                    "mantém o arquivo {}. Espere ela terminar e tente de novo; se ela não "
                    "terminar, feche o outro Quonderavelix (ou encerre o processo {}) e tente "
                    "de novo.",
                    "Another copy (process {}) is writing into this destination folder now: it "
                    "holds the file {}. Wait for it to finish and try again; if it does not, "
                    "close the other Quonderavelix (or end process {}) and try again.")),
                owner.empty() ? "?" : owner, lock, owner.empty() ? "?" : owner)});
    }
    // A folder that takes no entry (read-only) takes no copy either: the copy says why.
    struct Hold {
        std::shared_ptr<const fs::OwnedFd> folder;
        std::unique_ptr<FolderLock> entry;
    };
    return std::make_shared<const Hold>(
        Hold{std::move(fd), entry ? std::move(*entry) : std::unique_ptr<FolderLock>()});
}

std::expected<std::shared_ptr<const fs::OwnedFd>, shell::CmdError> lock_drive(
    const std::filesystem::path& destination) {
    const auto mount = fs::mount_holding(destination);
    if (!mount || !fs::folds_case(*mount))
        return nullptr;
    auto fd = std::make_shared<fs::OwnedFd>(
        ::open(mount->mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0)
        return nullptr;  // the folder's own lock still holds
    const auto taken = fs::try_lock_exclusive(fd->get());
    if (taken && !*taken)
        return std::unexpected(shell::CmdError{
            "busy", shell::pick("Outra cópia está gravando neste drive agora. Espere ela "
                                "terminar e tente de novo.",
                                "Another copy is writing to this drive now. Wait for it to "
                                "finish and try again.")});
    return fd;
}

std::string organization_activity_text(const ExternalCopyLayout& layout) {
    switch (layout.type) {
        case ExternalCopyLayout::Type::flat:
            return "tudo junto";
        case ExternalCopyLayout::Type::mirror_source:
            return "manter subpastas";
        case ExternalCopyLayout::Type::by_date:
            return fmt::format("por data ({})", organization_mode_name(layout.organization));
    }
    return "tudo junto";
}

std::expected<std::uint64_t, shell::CmdError> start_external_copy(const shell::App& app,
                                                                  CopyRequest request) {
    shell::AppState& state = app.state();
    const Resolutions resolutions = request.resolutions.value_or(Resolutions{});
    auto job = std::make_shared<ExternalCopyJob>();

    std::optional<shell::CmdError> refused;
    state.external.with([&](const std::optional<shell::ExternalSession>& session) {
        if (!session) {
            refused = shell::no_scan_error();
            return;
        }
        // By its path first, before the ids are looked at; as the disk shows it once the
        // folders the copy writes into are known.
        if (relative_path_within(request.destination, session->source)) {
            refused = shell::destination_inside_source_error();
            return;
        }
        auto selected = resolve_external_ids(*session, request.ids);
        if (!selected) {
            refused = std::move(selected.error());
            return;
        }
        // Every folder the copy will write into, a mirror's and a date's sub-folders included.
        std::set<std::string> write_folders;
        for (const ExternalItem& item : *selected)
            if (const std::string target = drive_target_path(item, request.layout);
                is_safe_relative_path(target))
                write_folders.emplace(item_folder(target));
        if (destination_within_source(request.destination, session->source, session->items,
                                      write_folders)) {
            refused = destination_within_source_error(request.destination, session->source);
            return;
        }
        // An unfinished undo there still has names to give back, which the copies would take.
        write_folders.emplace();
        for (const std::string& folder : write_folders)
            if (has_unfinished_undo(join_relative_path(request.destination, folder))) {
                refused = shell::unfinished_undo_error();
                return;
            }
        for (ExternalItem& item : *selected) {
            const auto answer = resolutions.find(item.id);
            if (answer != resolutions.end() && answer->second == Resolution::keep_existing)
                ++job->skipped;
            else
                job->items.push_back(std::move(item));
        }
        job->source = session->source;
    });
    if (refused)
        return std::unexpected(std::move(*refused));

    if (auto made = fs::create_dirs(request.destination); !made)
        return std::unexpected(external::destination_not_made_error(made.error()));

    // Planned and copied by one job at a time, across instances: two jobs planning the same
    // free names at once each copied every file, and one of them then put its copies under
    // "_dupN" names beside the other's.
    // The drive first: a copy under another spelling is told as one into the same drive.
    auto drive = lock_drive(request.destination);
    if (!drive) {
        // This instance's own job holds it: the slot answers "busy" in its own words.
        if (shell::current_job_kind(state.jobs))
            return std::unexpected(shell::job_busy_error());
        return std::unexpected(std::move(drive.error()));
    }
    job->lock_job = new_lock_job();
    auto locked = lock_destination(request.destination, job->lock_job, *drive);
    if (!locked) {
        if (shell::current_job_kind(state.jobs))
            return std::unexpected(shell::job_busy_error());
        return std::unexpected(std::move(locked.error()));
    }
    job->destination_lock = std::move(*locked);
    job->drive_lock = std::move(*drive);

    // Planned on the job's thread: comparing what is already there with its source reads both
    // whole, and the page waits for this answer.
    job->pending_plan = ExternalCopyJob::PendingPlan{request.layout, resolutions};
    job->destination = request.destination;
    job->delete_after = request.delete_after;
    job->now = std::move(request.now);
    job->on_removal_step = std::move(request.on_removal_step);

    auto claimed = shell::claim_job(state.jobs, shell::kExternalCopyJob);
    if (!claimed)
        return std::unexpected(claimed.error());
    const std::uint64_t id = claimed->id;

    state.activity.info(shell::activity_start_text(
        shell::ActivityOperation::drive_copy, unicode::lossy_utf8(job->source), request.destination,
        {{"arquivos", std::to_string(job->items.size())},
         {"excluir do drive", std::string(shell::yes_no_text(request.delete_after))},
         {"organização", organization_activity_text(request.layout)}}));

    auto shared = app.shared_state();
    host::Host& host = app.host();
    auto started = shell::start_job_thread(shell::JobGuard(state.jobs, std::move(*claimed)),
                                           [shared, &host, job](shell::JobGuard& guard) {
                                               (void)run_external_copy(*shared, host, guard, *job);
                                           });
    if (!started)
        return std::unexpected(shell::io_cmd_error_text(started.error()));
    return id;
}

void qvx_external_copy(const shell::App& app, host::CommandRequest request) {
    auto args = shell::selection_args(request);
    if (!args)
        return;
    std::vector<std::string>& ids = args->ids;
    std::string& destination = args->destination;
    auto layout = deserialize_external_copy_layout(request);
    if (!layout) {
        shell::reject_argument(request.reply, layout.error());
        return;
    }
    auto delete_after = shell::required_arg<bool>(request, "deleteAfter");
    if (!delete_after) {
        shell::reject_argument(request.reply, delete_after.error());
        return;
    }
    auto resolutions = deserialize_resolutions(request);
    if (!resolutions) {
        shell::reject_argument(request.reply, resolutions.error());
        return;
    }
    CopyRequest copy{std::move(ids), std::move(destination), *layout, *delete_after,
                     std::move(*resolutions)};
    shell::respond_job_started(request.reply, start_external_copy(app, std::move(copy)));
}

}  // namespace qvx::external
