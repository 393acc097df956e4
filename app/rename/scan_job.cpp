#include "app/rename/scan_job.hpp"

#include <exception>

#include "app/rename/free_memory.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/review.hpp"
#include "app/shell/args.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/leftovers.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/fs.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/source_note.hpp"

namespace qvx::folder_rename {

using shell::CmdError;

host::Status emit_scan_phase(host::Host& host, std::uint64_t job_id, std::string_view phase,
                             std::uint64_t done, std::uint64_t total) {
    host::Json payload = host::Json::object();
    payload["jobId"] = job_id;
    payload["phase"] = std::string(phase);
    payload["done"] = done;
    payload["total"] = total;
    return host.emit(kScanPhaseEvent, payload);
}

std::optional<DateTime> file_modified_local(const std::filesystem::path& path) {
    const auto st = fs::stat(path, true);
    if (!st)
        return std::nullopt;
    return DateTime::from_unix_ns(st->times.modified_ns);
}

ScanDateContext::ScanDateContext(EmitDates emit, shell::CancelFlag cancel, std::uint64_t total,
                                 bool use_modification_time, Clock clock)
    : emit_(std::move(emit)),
      cancel_(std::move(cancel)),
      total_(total),
      clock_(std::move(clock)),
      last_(clock_()),
      use_modification_time_(use_modification_time) {}

std::optional<DateTime> ScanDateContext::read_date_with_progress(
    const std::filesystem::path& path) {
    if (cancel_ && cancel_->load())
        return std::nullopt;
    const std::uint64_t done = done_.fetch_add(1) + 1;
    {
        std::lock_guard lock(throttle_);
        const auto now = clock_();
        const auto elapsed = now > last_ ? now - last_ : std::chrono::nanoseconds(0);
        if (elapsed >= kDatesEventInterval || done == total_) {
            last_ = clock_();
            emit_(std::min(done, total_), total_);
        }
    }
    if (use_modification_time_)
        return folder_rename::file_modified_local(path);
    return read_capture_date(path, fixed_offset_);
}

std::optional<DateTime> ScanDateContext::file_modified_local(const std::filesystem::path& path) {
    return folder_rename::file_modified_local(path);
}

namespace {

// What the job works from, fixed when the command starts it.
struct ScanJobInput {
    std::string folder;
    std::optional<NameSet> only_files;
    bool skip_stamped = false;
    KindSet kinds = 0;
    bool use_modification_time = false;
};

void emit_scan_done(host::Host& host, const shell::JobGuard& guard, bool cancelled,
                    const std::optional<CmdError>& error, host::Json review) {
    host::Json payload = host::Json::object();
    payload["jobId"] = guard.id();
    payload["cancelled"] = cancelled;
    payload["error"] = error ? shell::cmd_error_to_json(*error) : host::Json(nullptr);
    payload["review"] = std::move(review);
    guard.free_slot();  // the page may apply the moment it hears of the end
    (void)host.emit(kScanDoneEvent, payload);
}

// Stores the outcome when the session still holds the scanned folder, and gives the review
// for the done event, or the "noScan" error.
std::expected<host::Json, CmdError> store_outcome(shell::AppState& state, const std::string& folder,
                                                  ScanResult outcome, NameSet converted) {
    auto session = state.rename.lock();
    if (!*session || !same_folder((*session)->folder, folder))
        return std::unexpected(shell::no_scan_error());
    (*session)->already_converted.merge(converted);
    (*session)->store_scan(std::move(outcome));
    return build_review(state, **session);
}

void run_scan_job(const shell::App& app, const shell::JobGuard& guard, const ScanJobInput& in) {
    shell::AppState& state = shell::app_state(app);
    host::Host& host = app.host();
    const std::uint64_t id = guard.id();
    const std::filesystem::path folder(in.folder);

    // A download or a drive copy into this folder cut by a kill left its hidden temporaries
    // here (the photo is still on the phone or the drive): this job, the only one running, is
    // the next to work in the folder, so they go now.
    (void)shell::remove_leftover_temporaries(folder);

    const std::uint64_t total =
        in.only_files ? in.only_files->size() : list_folder_files(folder).size();
    (void)emit_scan_phase(host, id, "looking", 0, total);

    ScanDateContext dates(
        [&host, id](std::uint64_t done, std::uint64_t all) {
            (void)emit_scan_phase(host, id, "dates", done, all);
        },
        guard.cancel(), total, in.use_modification_time);
    ScanOptions options;
    options.only_files = in.only_files;
    options.skip_stamped = in.skip_stamped;
    options.kinds = in.kinds;
    ScanResult outcome = scan_folder(folder, options, dates, renamed_stamp_service());

    (void)emit_scan_phase(host, id, "livePhoto", total, total);
    (void)emit_scan_phase(host, id, "names", total, total);

    if (guard.cancelled()) {
        emit_scan_done(host, guard, true, std::nullopt, nullptr);
        return;
    }
    // The HEICs whose JPEG the program made (on arrival, or by a run cut short) are never
    // converted again: each such JPEG names its source.
    NameSet converted = heics_with_their_jpeg(folder, outcome);
    auto review = store_outcome(state, in.folder, std::move(outcome), std::move(converted));
    if (review)
        emit_scan_done(host, guard, false, std::nullopt, std::move(*review));
    else
        emit_scan_done(host, guard, false, review.error(), nullptr);
    return_free_memory();  // the scan's working lists and the done event's text
}

}  // namespace

void qvx_folder_scan(const shell::App& app, host::CommandRequest request) {
    auto kinds = shell::required_arg<std::vector<FileKind>>(request, "kinds");
    if (!kinds)
        return shell::reject_argument(request.reply, kinds.error());
    auto prefix = shell::optional_arg<std::string>(request, "prefix");
    if (!prefix)
        return shell::reject_argument(request.reply, prefix.error());
    auto skip = shell::optional_arg<bool>(request, "skipStamped");
    if (!skip)
        return shell::reject_argument(request.reply, skip.error());
    if (kinds->empty())
        return shell::respond_error(request.reply, shell::invalid_argument_error("kinds"));
    KindSet set = 0;
    for (FileKind kind : *kinds)
        set |= kind_bit(kind);

    shell::AppState& state = shell::app_state(app);
    ScanJobInput input;
    {
        auto session = state.rename.lock();
        if (!*session)
            return shell::respond_error(request.reply, shell::no_scan_error());
        RenameSession& s = **session;
        s.kinds = set;
        if (*prefix)
            s.prefix = **prefix;
        if (*skip)
            s.skip_stamped = **skip;
        s.reset_for_scan();
        input.folder = s.folder;
        input.only_files = s.only_files;
        input.skip_stamped = s.skip_stamped;
        input.kinds = s.kinds;
    }

    auto claimed = shell::claim_job(state.jobs, shell::kScanJob);
    if (!claimed)
        return shell::respond_job_started(request.reply, std::unexpected(claimed.error()));
    const std::uint64_t id = claimed->id;
    input.use_modification_time =
        shell::settings_snapshot(state).name_date_source == shell::NameDateSource::modification;

    // The job keeps the shared state alive until its guard has freed the slot, so it may
    // outlive whoever waited only for its done event.
    auto started = shell::start_job_thread(
        shell::JobGuard(state.jobs, std::move(*claimed)),
        [&app, keep = app.shared_state(), input = std::move(input)](shell::JobGuard& handed) {
            const shell::JobGuard guard = std::move(handed);
            try {
                run_scan_job(app, guard, input);
            } catch (const std::exception& e) {
                shell::diagnostic_logger(shell::kActivityTarget)
                    ->warn("análise da pasta terminou com erro: {}", e.what());
                emit_scan_done(app.host(), guard, false, shell::no_scan_error(), nullptr);
            }
            shell::finish_job(keep->jobs, guard.id());
        });
    if (!started)
        return shell::respond_job_started(
            request.reply, std::unexpected(shell::io_cmd_error_text(started.error())));
    shell::respond_job_started(request.reply, id);
}

}  // namespace qvx::folder_rename
