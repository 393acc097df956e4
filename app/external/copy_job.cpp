#include "app/external/copy_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app/download/destination_problem.hpp"
#include "app/download/replacements.hpp"
#include "app/external/copy_plan.hpp"
#include "app/external/destination_folders.hpp"
#include "app/external/destination_lock.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/publish_ahead.hpp"
#include "app/external/source_removal.hpp"
#include "app/external/target_limits.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_places.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/external.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kProgressEveryMs = 200;

// A drive copy's batches close by age (and by their number of files), never by bytes: a batch
// closed at every 2 GiB of a fast copy of large files had its data written out while the next
// batch was read from the same disk, and the two slowed each other down (about 1.3-1.5x the
// time of cp and sync, where one batch after two seconds kept level with them). How much a
// batch holds unwritten is bounded by the kernel's own limits on dirty pages, which slow the
// copy down before memory runs short. Files still show under their names, and their sources
// may go, within about two seconds of being copied.
BatchLimits drive_copy_batch_limits() {
    BatchLimits limits;
    limits.bytes = std::numeric_limits<std::uint64_t>::max();
    return limits;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::int64_t elapsed_ms(Clock::time_point last, Clock::time_point now) {
    if (now < last)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
}

void emit_copy_progress(host::Host& host, std::uint64_t job_id, std::uint64_t files_done,
                        std::uint64_t files_total, std::uint64_t bytes_done,
                        std::uint64_t bytes_total, const std::string* current) {
    host::Json payload = host::Json::object();
    payload["jobId"] = job_id;
    payload["filesDone"] = files_done;
    payload["filesTotal"] = files_total;
    payload["bytesDone"] = bytes_done;
    payload["bytesTotal"] = bytes_total;
    if (current)
        payload["current"] = *current;
    else
        payload["current"] = nullptr;
    (void)host.emit(kCopyProgressEvent, payload);
}

std::string not_deleted_text(std::string_view reason) {
    return fmt::format(
        "{}: {}",
        shell::pick("copiado, mas não apagado do drive", "copied but not deleted from the drive"),
        reason);
}

std::string gone_text(std::string_view reason) {
    return fmt::format("{}; {}", shell::pick("copiado", "copied"), reason);
}

// Removes from the session the files that are gone from its source, when it is still the
// session of the job's folder. What the job itself settled (`on_drive`: id -> whether its source
// stays) is known without a look at the drive; only the others are looked at.
void prune_session(shell::AppState& state, const std::string& source,
                   const std::unordered_map<std::string, bool>& on_drive) {
    state.external.with([&](std::optional<shell::ExternalSession>& session) {
        if (!session || !same_folder(session->source, source))
            return;
        std::erase_if(session->items, [&](const ExternalItem& item) {
            const auto settled = on_drive.find(item.id);
            if (settled != on_drive.end())
                return !settled->second;
            return !source_file_exists(source, item.id);
        });
        session->rebuild_index();
    });
}

// The entries that name the folders a job writes into, from the destination's own entry down,
// each flushed to the disk once (by flushing the folder that holds it): a copy whose folder
// could vanish in a power cut is not yet safe to delete the source for.
class FolderChain {
  public:
    FolderChain(std::filesystem::path destination, DestinationFolders& folders)
        : destination_(std::move(destination)), folders_(folders) {}

    // True when the entries of the destination and of each folder of `parent` below it are on
    // the disk.
    bool durable(std::string_view parent) {
        bool ok = true;
        if (const auto [it, fresh] = flushed_.try_emplace(std::string(), false); fresh)
            it->second = sync_folder(destination_.parent_path());
        ok = flushed_.at(std::string());
        std::size_t pos = 0;
        std::string holder;
        while (pos < parent.size()) {
            std::size_t slash = parent.find('/', pos);
            if (slash == std::string_view::npos)
                slash = parent.size();
            const std::string folder(parent.substr(0, slash));
            const auto [it, fresh] = flushed_.try_emplace(folder, false);
            if (fresh) {
                const auto dir = folders_.folder(holder, false);
                it->second = dir && fs::sync_folder_fd((*dir)->get());
            }
            ok = it->second && ok;
            holder = folder;
            pos = slash + 1;
        }
        return ok;
    }

  private:
    std::filesystem::path destination_;
    DestinationFolders& folders_;
    std::map<std::string, bool> flushed_;  // folder below the destination ("" for itself)
};

// Clears every existing folder the job will write into of what an interrupted job left there,
// before the first temporary of this job exists: on a card that folds case, "DCIM/A" and
// "DCIM/a" are one folder, so a sweep made later through another spelling would meet this
// job's own open temporary, and neither the folder's text nor its inode number (a FUSE driver
// numbers each spelling apart) tells the two apart. A folder that does not exist yet holds no
// leftover; one behind a link is not entered.
void sweep_leftovers(DestinationFolders& folders, const ExternalCopyJob& input) {
    std::set<std::string> names;
    for (const ExternalItem& item : input.items) {
        const auto target = input.targets.find(item.id);
        if (target != input.targets.end() && is_safe_relative_path(target->second))
            names.emplace(item_folder(target->second));
    }
    folders.each_existing(names, [](const std::filesystem::path& through) {
        (void)shell::remove_leftover_temporaries(through);
    });
}

// True when creating a file at `place` failed because its folder's file system does not take
// the name (a FAT or exFAT card answers EINVAL for a name with a character it cannot hold, the
// FUSE exFAT driver ENOENT, the FUSE FAT driver EPERM), rather than because the folder or the
// source is gone.
bool name_refused(int code, const FilePlace& place, const std::filesystem::path& source) {
    if (code != EINVAL && code != ENOENT && code != EILSEQ && code != EPERM)
        return false;
    struct stat folder {};
    return ::fstat(place.folder->get(), &folder) == 0 && folder.st_nlink > 0 &&
           fs::exists_no_follow(source);
}

// What a copy that failed with `error` says: a full destination disk in the interface's language
// (also where its driver refused with another word, see `destination_write_error`), else the
// error's own text.
std::string copy_failure_text(const TransferError& error) {
    if (error.code == ENOSPC || error.code == EDQUOT)
        return download::destination_problem_reason(download::DestinationProblem::full);
    // A destination card pulled mid-run is told as gone, not by its driver's word.
    if (download::destination_problem_of(error.code) == download::DestinationProblem::unavailable)
        return download::destination_problem_reason(download::DestinationProblem::unavailable);
    return error.text;
}

// The words for a destination whose disk is gone (a card pulled mid-run): its folder, open for
// the job, no longer answers, or answers as a disk removed or failing. Nothing otherwise.
std::optional<std::string> destination_gone_text(const FolderHandle& folder) {
    if (!folder)
        return std::nullopt;
    struct statfs sf {};
    int code = 0;
    if (::fstatfs(folder->get(), &sf) != 0)
        code = errno;
    else if (const fs::OwnedFd probe(::openat(folder->get(), kFolderLockName.data(),
                                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
             probe.get() < 0 && errno != ENOENT && errno != EACCES)
        code = errno;  // the kernel may answer the folder itself from its caches a while
    if (code == 0)
        return std::nullopt;
    const auto problem = download::destination_problem_of(code);
    if (problem != download::DestinationProblem::unavailable &&
        problem != download::DestinationProblem::disk_failed)
        return std::nullopt;
    return download::destination_problem_reason(download::DestinationProblem::unavailable);
}

std::string name_not_allowed_text() {
    return shell::pick("o nome não é permitido no drive de destino",
                       "the name is not allowed on the destination drive");
}

// Flushes the data of the file at `place` (one an earlier, interrupted copy left, which may
// never have been flushed).
bool flush_place(const FilePlace& place) {
    fs::OwnedFd fd(::openat(place.folder->get(), place.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    return fd.get() >= 0 && fs::flush_data(fd.get()).has_value();
}

// How many copies an earlier run left are flushed, and their sources noted, together.
constexpr std::size_t kEarlierBatchFiles = 512;

// Makes the files at `places` (copies an earlier run left) durable, their data and their
// folders' entries: one flush of the file system where their folders all lie on one, else
// each file and each folder once. Whether each one is.
std::vector<bool> flush_places(const std::vector<FilePlace>& places) {
    std::map<int, bool> folders;  // descriptor -> flushed
    bool one_file_system = !places.empty();
    std::optional<dev_t> device;
    for (const FilePlace& place : places) {
        const int dir = place.folder->get();
        if (!folders.emplace(dir, false).second)
            continue;
        struct stat st {};
        if (::fstat(dir, &st) != 0 || (device && *device != st.st_dev))
            one_file_system = false;
        device = st.st_dev;
    }
    if (one_file_system && fs::flush_file_system(places.front().folder->get()))
        return std::vector<bool>(places.size(), true);
    for (auto& [dir, flushed] : folders)
        flushed = fs::sync_folder_fd(dir);
    std::vector<bool> out;
    for (const FilePlace& place : places)
        out.push_back(flush_place(place) && folders.at(place.folder->get()));
    return out;
}

// Whether the file at `place` is still a regular file of `bytes` bytes; otherwise why not, in
// the interface's language: its disk or its folder gone (a card pulled mid-run), or the file
// itself gone or changed.
std::expected<void, std::string> still_there(const FilePlace& place, std::uint64_t bytes) {
    struct stat st {};
    if (::fstatat(place.folder->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes)
            return {};
        return std::unexpected(
            shell::pick("a cópia encontrada no destino mudou desde que foi "
                        "conferida",
                        "the copy found at the destination changed since it "
                        "was compared"));
    }
    const int code = errno;
    if (const auto problem = download::destination_problem_of(code);
        problem == download::DestinationProblem::unavailable ||
        problem == download::DestinationProblem::disk_failed)
        return std::unexpected(download::destination_problem_reason(*problem));
    struct stat folder {};
    if (::fstat(place.folder->get(), &folder) != 0) {
        if (const auto problem = download::destination_problem_of(errno))
            return std::unexpected(download::destination_problem_reason(*problem));
        return std::unexpected(fs::os_error_text(errno));
    }
    if (folder.st_nlink == 0)
        return std::unexpected(shell::pick("a pasta de destino não existe mais",
                                           "the destination folder is no longer there"));
    if (code == ENOENT)
        return std::unexpected(shell::pick("a cópia encontrada no destino não está mais lá",
                                           "the copy found at the destination is no longer there"));
    return std::unexpected(download::destination_error_reason(code));
}

// Gives the copy at `there`, found already at the destination with the bytes of the source at
// `from`, the source's times where they are off by more than a FAT card keeps: a copy dated
// afresh (by a driver that dates a renamed entry when a kill fell right after its naming, or
// copied by hand) stands for the photo, whose date must not go with the source. Both times are
// given (a FUSE exFAT driver drops the modification time when the access time is left out).
void give_source_times(const FilePlace& there, const FilePlace& from) {
    struct stat src {};
    struct stat copy {};
    if (::fstatat(from.folder->get(), from.name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(there.folder->get(), there.name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(src.st_mode) || !S_ISREG(copy.st_mode))
        return;
    constexpr long long kFatSeconds = 2;
    if (std::llabs(static_cast<long long>(copy.st_mtim.tv_sec - src.st_mtim.tv_sec)) <= kFatSeconds)
        return;
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    (void)::utimensat(there.folder->get(), there.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Gives the file `name` of `dir` the times of `seen` (both: a FUSE exFAT driver drops the
// modification time when the access time is left out), then looks: false when its modification
// time is off by more than a FAT card rounds.
bool give_times_checked(int dir, const std::string& name, const struct stat& seen) {
    const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
    struct stat now {};
    return ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           std::llabs(static_cast<long long>(now.st_mtim.tv_sec - seen.st_mtim.tv_sec)) <= 2;
}

std::string times_not_kept_text() {
    return shell::pick("a cópia não ficou com a data de modificação da origem",
                       "the copy did not keep the source's modification time");
}

// Finishes the replacements an interrupted copy left half done in the folders this copy
// writes to, each folder entered from the destination without following a link (a link at a
// folder's name stops the copies that would go through it anyway).
void finish_interrupted_replacements(const std::filesystem::path& destination,
                                     const std::vector<ExternalItem>& items,
                                     const ExternalCopyLayout& layout) {
    auto folders = DestinationFolders::open(destination);
    if (!folders)
        return;
    std::set<std::string> parents;
    for (const ExternalItem& item : items) {
        const std::string target = drive_target_path(item, layout);
        if (is_safe_relative_path(target))
            parents.emplace(item_folder(target));
    }
    // Logged under the folder's path below the destination, not the path through its handle.
    for (const std::string& parent : parents)
        folders->each_existing({parent}, [&](const std::filesystem::path& through) {
            (void)download::finish_leftover_replacements(
                through, join_safe_relative_path(destination, parent));
        });
}

// The targets of `job` under `plan`. A replacement a crash interrupted is finished before
// anything is planned, so the file that replaced is recognised as copied rather than met as a
// clash; the job holds the slot and the destination's lock, so no other copy is writing there.
void plan_job_targets(ExternalCopyJob& job, const ExternalCopyJob::PendingPlan& plan,
                      const std::function<bool()>& stopped) {
    const std::filesystem::path destination(job.destination);
    finish_interrupted_replacements(destination, job.items, plan.layout);
    CopyTargets targets = plan_copy_targets(job.items, plan.layout, plan.resolutions, destination,
                                            job.source, stopped);
    // A copy found already there lets its source go only where the file system keeps each
    // file's data with the file: elsewhere (the kernel's overlay, whose `metacopy=on` gives a file
    // its own metadata over the lower file's data; a union of any name) it may be the source's
    // very data under another name, so it is written afresh, over itself, before the source goes.
    if (job.delete_after && !targets.already_there.empty()) {
        auto folders = DestinationFolders::open(destination);
        std::map<std::string, bool> own_data;  // folder below the destination -> keeps data apart
        for (auto it = targets.already_there.begin(); it != targets.already_there.end();) {
            const std::string parent(item_folder(it->second));
            const auto [known, fresh] = own_data.try_emplace(parent, false);
            if (fresh && folders)
                if (const auto dir = folders->folder(parent, false))
                    known->second = fs::keeps_data_with_files((*dir)->get());
            if (known->second) {
                ++it;
                continue;
            }
            targets.replace_targets.emplace(it->first, it->second);
            it = targets.already_there.erase(it);
        }
    }
    job.targets = std::move(targets.targets);
    job.replace_targets = std::move(targets.replace_targets);
    job.already_there = std::move(targets.already_there);
    job.compared = std::move(targets.compared);
}

}  // namespace

host::Json external_copy_result_json(const ExternalCopyResult& result) {
    host::Json out = host::Json::object();
    out["destination"] = result.destination;
    out["copied"] = result.copied;
    out["deleted"] = result.deleted;
    out["deleteFailed"] = result.delete_failed;
    out["failed"] = result.failed;
    out["skipped"] = result.skipped;
    out["cancelled"] = result.cancelled;
    shell::write_file_errors_field(out, "errors", result.errors);
    out["copiedFiles"] = result.copied_files;
    out["alreadyCopiedFiles"] = result.already_copied_files;
    return out;
}

std::string external_copy_summary(const ExternalCopyResult& result) {
    return fmt::format("{} copiado(s), {} apagado(s) do drive, {} com erro, {} pulado(s){}",
                       result.copied, result.deleted, result.failed, result.skipped,
                       result.cancelled ? ", cancelado" : "");
}

bool source_file_exists(std::string_view source, std::string_view id) {
    return fs::stat(join_relative_path(std::filesystem::path(std::string(source)), id), true)
        .has_value();
}

ExternalCopyResult run_external_copy(shell::AppState& state, host::Host& host,
                                     const shell::JobGuard& job, ExternalCopyJob& input) {
    const bool english = shell::ui_is_english();
    const shell::CancelFlag& cancel = job.cancel();
    const SteadyClock now = input.now ? input.now : SteadyClock(&Clock::now);
    const std::filesystem::path destination(input.destination);
    const std::filesystem::path source(input.source);

    ExternalCopyResult result;
    result.destination = unicode::lossy_utf8(input.destination);
    result.skipped = input.skipped;
    std::uint64_t bytes_total = 0;
    for (const ExternalItem& item : input.items)
        bytes_total = saturating_add(bytes_total, item.size);
    std::uint64_t bytes_done = 0;
    Clock::time_point last = now();
    const std::uint64_t files_total = input.items.size();
    const auto stopped = [&cancel] { return cancel && cancel->load(); };
    if (input.pending_plan) {
        plan_job_targets(input, *input.pending_plan, stopped);
        input.pending_plan.reset();
    }
    // The destination is opened once; every folder below it is entered from this handle.
    auto opened = DestinationFolders::open(destination);
    std::optional<DestinationFolders> folders;
    if (opened)
        folders.emplace(std::move(*opened));
    std::optional<FolderChain> chain;
    if (folders) {
        chain.emplace(destination, *folders);
        sweep_leftovers(*folders, input);
    }
    const fs::FileSystemLimits limits = fs::file_system_limits(destination);

    const auto fail = [&](const std::string& id, const std::string& text) {
        ++result.failed;
        state.activity.error(fmt::format("cópia do drive falhou: {}: {}", id, text));
        result.errors.push_back({id, text});
    };

    // What a temporary waiting in the batch stands for.
    struct Waiting {
        const ExternalItem* item;
        std::string parent;
        std::string file;
        std::string write_rel;
        bool replacing;
        // Filled on the publishing thread once the copy has its name.
        std::string copied_path;
        std::vector<shell::FileError> replace_errors;
    };
    std::vector<Waiting> waiting;  // the batch being copied
    std::vector<Waiting> landing;  // the batch being published, the publishing thread's
    // Each batch names no further file once the job is stopped.
    const auto new_batch = [&cancel] {
        PublishBatch fresh(drive_copy_batch_limits());
        fresh.stop_on(cancel);
        return fresh;
    };
    PublishBatch batch = new_batch();
    PublishAhead ahead;
    fs::ChunkCopier copier(kCopyChunkBytes);  // one buffer for the whole job, when needed
    std::optional<WriteFolderLocks> write_locks(std::in_place, input.lock_job);
    const SetAsideRegister set_aside_register = SetAsideRegister::beside_logs(state.log_dir);
    SourceRemover remover(source, set_aside_register);
    if (input.on_removal_step)
        remover.on_step(input.on_removal_step);
    // A job that deletes may make a marker in a source folder (where the destination takes
    // none): what a kill left there goes first.
    if (input.delete_after) {
        std::set<std::string> source_folders;
        for (const ExternalItem& item : input.items)
            if (is_safe_relative_path(item.id))
                source_folders.emplace(item_folder(item.id));
        for (const std::string& folder : source_folders) {
            const std::filesystem::path path = join_safe_relative_path(source, folder);
            // Not while another copy writes into that folder: its temporaries are live.
            if (!folder_locked(path))
                (void)shell::remove_leftover_temporaries(path);
            // A photo a kill left set aside in the middle of its deletion gets its name back.
            (void)restore_set_aside_sources(path, &set_aside_register, &state.activity);
        }
    }

    // What became of each source the job settled: id -> whether it stays on the drive.
    std::unordered_map<std::string, bool> on_drive;
    // Tells why the source of `item` stays (or was already gone).
    const auto kept = [&](const ExternalItem& item, const KeptSource& why) {
        on_drive[item.id] = !why.gone;
        if (why.gone) {
            result.errors.push_back({item.id, gone_text(why.reason)});
            return;
        }
        ++result.delete_failed;
        result.errors.push_back({item.id, not_deleted_text(why.reason)});
    };
    const auto not_verified = [&](const ExternalItem& item, const FolderHandle& copy_folder) {
        ++result.delete_failed;
        on_drive[item.id] = true;
        const auto gone = destination_gone_text(copy_folder);
        result.errors.push_back(
            {item.id, not_deleted_text(
                          gone ? *gone : shell::pick("cópia não conferida", "copy not verified"))});
    };

    // Deletes the source of a copy this job wrote, now under its name at `copied` (whose folder
    // entries are durable when `durable`), once the source is still the file that was read and
    // the copy the file that was written (see `SourceRemover::remove_copied`).
    const auto delete_copied_source = [&](const ExternalItem& item, const FilePlace& copied,
                                          const PublishBatch::Outcome& out, bool durable) {
        if (!durable) {
            not_verified(item, copied.folder);
            return;
        }
        if (auto removed = remover.remove_copied(item.id, copied, out.source, out.written);
            !removed) {
            kept(item, removed.error());
            return;
        }
        ++result.deleted;
        on_drive[item.id] = false;
    };

    // Deletes the source of a copy an earlier run left at `there` (`durable`: its data and its
    // folder entries are on the disk), once the disk shows it another file.
    const auto delete_source_of_earlier_copy = [&](const ExternalItem& item, const FilePlace& there,
                                                   bool durable) {
        const auto copy_now = fs::stat_at(there.folder->get(), there.name);
        if (!durable || !copy_now || copy_now->type != fs::FileType::regular ||
            copy_now->size != item.size) {
            // A card pulled meanwhile is told as gone, not as a copy that failed its check.
            if (auto now = still_there(there, item.size); !now) {
                kept(item, KeptSource{std::move(now.error())});
                return;
            }
            not_verified(item, there.folder);
            return;
        }
        const auto compared = input.compared.find(item.id);
        if (auto removed =
                remover.remove(item.id, there, item.size,
                               compared == input.compared.end() ? nullptr : &compared->second);
            !removed) {
            kept(item, removed.error());
            return;
        }
        ++result.deleted;
        on_drive[item.id] = false;
    };

    // Takes the outcomes of the batch being published, then deletes the sources of the copies
    // now durable under their names, in request order.
    const auto settle = [&] {
        const auto outcomes = ahead.finish();
        // The sources about to go are noted together, flushed once, before any is set aside.
        if (input.delete_after && !stopped()) {
            std::vector<SourceRemover::SeenSource> going;
            for (const PublishBatch::Outcome& out : outcomes)
                if (out.published && out.index < landing.size())
                    going.push_back({landing[out.index].item->id, out.source_seen});
            remover.note_batch(going);
        }
        std::vector<bool> seen(landing.size(), false);
        for (const PublishBatch::Outcome& out : outcomes) {
            Waiting& w = landing[out.index];
            seen[out.index] = true;
            for (shell::FileError& error : w.replace_errors)
                result.errors.push_back(std::move(error));
            if (!out.published) {
                // Stopped before it got its name: no copy, as for the file being copied then.
                if (out.published.error().interrupted)
                    result.cancelled = true;
                else if (const auto gone = destination_gone_text(out.place.folder))
                    fail(w.item->id, *gone);
                else
                    fail(w.item->id, copy_failure_text(out.published.error()));
                continue;
            }
            ++result.copied;
            result.copied_files.push_back(w.copied_path);

            // Stopped: the copies keep their sources, each deletion being one more wait on the
            // drive (a slow card's driver takes its time over each).
            if (!input.delete_after || stopped()) {
                result.cancelled = result.cancelled || input.delete_after;
                continue;
            }
            // Only a deletion needs the folders' own entries on the disk: flushed then, once
            // per folder, rather than holding up a copy that deletes nothing.
            const bool durable = chain->durable(w.parent) && out.folder_durable;
            delete_copied_source(*w.item,
                                 place_in(out.place.folder, out.place.path.parent_path(),
                                          std::string(item_name(w.copied_path))),
                                 out, durable);
        }
        remover.end_batch();
        // Publishing stopped early (memory ran out): what became of these is not known, so
        // they count as failed and their sources stay.
        for (std::size_t i = 0; i < landing.size(); ++i)
            if (!seen[i])
                fail(landing[i].item->id, fs::os_error_text(ENOMEM));
        landing.clear();
    };

    // Copies an earlier run left, gathered so that their data and names are flushed, and their
    // sources noted, once for many rather than once each; their sources then go in request
    // order, each once its copy is proved another file.
    struct Earlier {
        const ExternalItem* item;
        FilePlace there;
        std::string parent;
    };
    std::vector<Earlier> earlier;
    const auto settle_earlier = [&] {
        if (earlier.empty())
            return;
        if (!stopped()) {
            std::vector<FilePlace> places;
            std::vector<std::string> going;
            for (const Earlier& e : earlier) {
                places.push_back(e.there);
                going.push_back(e.item->id);
            }
            const std::vector<bool> durable = flush_places(places);
            remover.note_batch(going);
            for (std::size_t i = 0; i < earlier.size(); ++i) {
                // Stopped: the rest keep their sources.
                if (stopped()) {
                    result.cancelled = true;
                    break;
                }
                delete_source_of_earlier_copy(*earlier[i].item, earlier[i].there,
                                              durable[i] && chain->durable(earlier[i].parent));
            }
            remover.end_batch();
        }
        earlier.clear();
    };

    // Hands the batch to the publishing thread, once the one before it is settled.
    const auto publish = [&] {
        settle();
        if (batch.empty())
            return;
        landing = std::move(waiting);
        waiting.clear();
        ahead.start(std::exchange(batch, new_batch()), [&](const PublishBatch::Outcome& out) {
            Waiting& w = landing[out.index];
            w.copied_path = w.write_rel;
            if (!w.replacing)
                return;
            // Inside the very folder the copy was written into, whatever its
            // name is now.
            std::filesystem::path folder = fs::path_through(out.place.folder->get());
            if (folder.empty())
                folder = join_safe_relative_path(destination, w.parent);
            const ReplacementResult replaced =
                recover_replacements(folder, {replacement_temporary_name(w.file)});
            for (const Issue& issue : replaced.errors)
                w.replace_errors.push_back({w.item->id, issue_message(issue, english)});
            if (replaced.names.empty())
                return;
            w.copied_path = relative_item_path(w.parent, replaced.names.front());
            // Putting it over the old file was the last act that can date it afresh (a FUSE FAT
            // driver dates a renamed entry): the source's times go on after it, and are checked.
            if (!give_times_checked(out.place.folder->get(), replaced.names.front(),
                                    out.source_seen))
                w.replace_errors.push_back({w.item->id, times_not_kept_text()});
        });
    };

    for (std::size_t position = 0; position < input.items.size(); ++position) {
        const ExternalItem& item = input.items[position];
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        const auto target_it = input.targets.find(item.id);
        if (target_it == input.targets.end())
            continue;
        const std::string& target = target_it->second;

        // Names come from the drive: only paths of plain components are joined anywhere.
        if (!is_safe_relative_path(target) || !is_safe_relative_path(item.id)) {
            bytes_done = saturating_add(bytes_done, item.size);
            fail(item.id, shell::pick("caminho de destino inválido", "invalid target path"));
            continue;
        }
        const bool replacing = input.replace_targets.contains(item.id);
        const std::string parent(item_folder(target));
        const std::string file(item_name(target));
        const std::string write_rel =
            replacing ? relative_item_path(parent, replacement_temporary_name(file)) : target;
        const std::filesystem::path parent_path = join_safe_relative_path(destination, parent);
        const std::filesystem::path source_path = join_safe_relative_path(source, item.id);
        if (!folders) {
            bytes_done = saturating_add(bytes_done, item.size);
            fail(item.id, fs::os_error_text(opened.error()));
            continue;
        }
        // What an interrupted copy already put there counts as copied: the plan compared its
        // bytes, and it is still that file (a change meanwhile shows in its size). The batches
        // before it settle first, so the results keep their order.
        if (input.already_there.contains(item.id)) {
            publish();
            settle();
            bytes_done = saturating_add(bytes_done, item.size);
            auto dir = folders->folder(parent, false);
            if (!dir) {
                fail(item.id, folder_failure_text(dir.error()));
                continue;
            }
            const FilePlace there = place_in(*dir, parent_path, file);
            if (const auto there_now = still_there(there, item.size); !there_now) {
                fail(item.id, there_now.error());
                continue;
            }
            if (const auto from = remover.source_place(item.id))
                give_source_times(there, *from);
            result.already_copied_files.push_back(target);
            // An earlier run copied it: this run only lets its source go, when asked, together
            // with the others found there around it.
            if (input.delete_after) {
                earlier.push_back(Earlier{&item, there, parent});
                if (earlier.size() >= kEarlierBatchFiles)
                    settle_earlier();
            }
            continue;
        }
        settle_earlier();
        // A replacement goes through a temporary named after the very file it replaces; where
        // that name cannot be whole, nothing is replaced and the clash is told.
        if (replacing && !limit_problem(limits, destination, target, item.size) &&
            limit_problem(limits, destination, write_rel, item.size)) {
            bytes_done = saturating_add(bytes_done, item.size);
            fail(item.id, replacement_too_long_text(file));
            continue;
        }
        // What the destination cannot hold fails now, not after minutes of copying.
        if (const auto problem = limit_problem(limits, destination, write_rel, item.size)) {
            bytes_done = saturating_add(bytes_done, item.size);
            fail(item.id, limit_problem_text(*problem, limits));
            continue;
        }

        std::optional<FilePlace> write_place;
        auto copy = [&]() -> std::expected<TemporaryCopy, TransferError> {
            // Made (or found) without following a link, and kept open for the files after it.
            auto dir = folders->folder(parent, true);
            if (!dir)
                return std::unexpected(
                    TransferError{false, folder_failure_text(dir.error()), dir.error().code});
            // No other copy writes into this folder while this one does, whichever folder it
            // was asked to copy into.
            if (!write_locks->take(parent, *dir))
                return std::unexpected(TransferError{false, folder_busy_text(), EBUSY});
            write_place = place_in(*dir, parent_path, std::string(item_name(write_rel)));
            // Read through its folder, opened once for the job.
            const auto from = remover.source_place(item.id);
            if (!from)
                return std::unexpected(TransferError{
                    false, missing_source(from.error(), source, item.id).reason, from.error()});
            const auto copy_file = [&] {
                return copy_to_temporary(
                    *from, *write_place, copier, cancel, [&](std::uint64_t copied) {
                        const Clock::time_point t = now();
                        if (elapsed_ms(last, t) < kProgressEveryMs)
                            return;
                        last = t;
                        emit_copy_progress(host, job.id(), position, files_total,
                                           saturating_add(bytes_done, copied), bytes_total,
                                           &item.id);
                    });
            };
            auto copied = copy_file();
            // The folder was removed meanwhile (nothing was copied yet): made again.
            if (!copied && copied.error().code == ENOENT && !parent.empty()) {
                folders->forget(parent);
                dir = folders->folder(parent, true);
                if (!dir)
                    return std::unexpected(
                        TransferError{false, folder_failure_text(dir.error()), dir.error().code});
                write_place = place_in(*dir, parent_path, std::string(item_name(write_rel)));
                return copy_file();
            }
            return copied;
        }();
        bytes_done = saturating_add(bytes_done, item.size);
        // Only a temporary that could not be made says anything of its name: one removed
        // while it was written (by another program) fails with the system's own words.
        if (!copy && write_place && copy.error().not_created &&
            name_refused(copy.error().code, *write_place, source_path))
            copy.error().text = name_not_allowed_text();
        if (!copy) {
            if (copy.error().interrupted) {
                result.cancelled = true;
                break;
            }
            // A destination card pulled mid-run is told as such, whatever its driver answered.
            if (const auto gone =
                    destination_gone_text(write_place ? write_place->folder : FolderHandle())) {
                fail(item.id, *gone);
                continue;
            }
            // The source changed while it was read: the copy was dropped before it got a name.
            if (copy.error().source_changed) {
                ++result.failed;
                result.errors.push_back(
                    {item.id, shell::pick("a cópia ficou com tamanho diferente da origem",
                                          "the copy size differs from the source")});
                continue;
            }
            // A source gone meanwhile (another program moved it, the card was pulled) is told
            // as such, not by the system's word for the read that failed.
            if (struct stat st{}; ::lstat(source_path.c_str(), &st) != 0) {
                const KeptSource why = missing_source(errno, source, item.id);
                // Moved away by another program (another copy of the same folder): nothing to
                // copy, and no failure of this copy.
                if (why.gone)
                    result.errors.push_back({item.id, why.reason});
                else
                    fail(item.id, why.reason);
                continue;
            }
            if (const int code = copy.error().code; code != ENOENT && source_failure_code(code)) {
                fail(item.id, missing_source(code, source, item.id).reason);
                continue;
            }
            fail(item.id, copy_failure_text(copy.error()));
            continue;
        }

        const Clock::time_point written = now();
        batch.add(waiting.size(), std::move(*copy), std::move(*write_place), written);
        waiting.push_back(Waiting{&item, parent, file, write_rel, replacing, {}, {}});
        if (batch.due(written))
            publish();
    }
    // What was complete when the job ended gets its name (and its source deleted); once it was
    // stopped, nothing more is named and the temporaries waiting go, so that a stop (a logout's
    // signal) ends the job within moments whatever the drive, leaving no hidden file.
    settle_earlier();
    if (stopped()) {
        settle();
        batch = new_batch();  // its temporaries are deleted
        waiting.clear();
        result.cancelled = true;
    } else {
        publish();
        settle();
    }

    remover.finish();  // the drive's aside folders go once empty
    emit_copy_progress(host, job.id(), result.copied + result.failed, files_total, bytes_done,
                       bytes_total, nullptr);
    state.activity.info(shell::activity_end_text(shell::ActivityOperation::drive_copy,
                                                 external_copy_summary(result)));
    if (input.delete_after && result.deleted > 0)
        prune_session(state, input.source, on_drive);

    host::Json done = host::Json::object();
    done["jobId"] = job.id();
    done["result"] = external_copy_result_json(result);
    write_locks.reset();
    input.destination_lock.reset();
    input.drive_lock.reset();
    job.free_slot();  // the page may start the next job the moment it hears of the end
    (void)host.emit(kCopyDoneEvent, done);
    return result;
}

}  // namespace qvx::external
