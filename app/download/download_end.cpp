/*
 * Turns what the download loop left behind into the result the page receives, the activity log
 * lines and the history entries. summarize_outcomes folds the loop's outcomes into a
 * DownloadResult and records each downloaded file; convert_arrivals then works on the saved names
 * in that result and rewrites them; finish_download logs and sends the final state, so it has to
 * come last. When no device is open, no_session_result supplies the result without any outcomes.
 * The helpers at the top choose the words for errors, preferring the reason the destination gave
 * over a general device message.
 */
#include "app/download/download_end.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/device/catalog_state.hpp"
#include "app/download/destination_problem.hpp"
#include "app/external/target_limits.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/device_errors.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"
#include "qvx-core/conversion_pool.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::download {

namespace {

// The computer's own error of a write or check in the destination (carried as Io), told by
// what it means for the destination rather than in the system's words; null for the others.
std::optional<std::string> destination_reason_of(const device::DeviceError& error) {
    // The numeric value is read as a system error number below, which holds only for these two
    // categories; a number from another category would be given an unrelated reason.
    if (error.kind != device::DeviceErrorKind::Io ||
        (error.io_kind.category() != std::system_category() &&
         error.io_kind.category() != std::generic_category()))
        return std::nullopt;
    return destination_error_reason(error.io_kind.value());
}

// What became of the device's copy when its deletion did not happen, as the user can act on it:
// the device still shows the file (it refused, or it shows another file of that name), or it
// went away before the deletion; the file is on the device either way.
std::string not_deleted_message(const device::DeviceError& error) {
    using K = device::DeviceErrorKind;
    if (error.kind == K::AccessDenied)
        return shell::pick("baixado, mas não apagado: o arquivo continua no aparelho.",
                           "downloaded, but not deleted: the file is still on the device.");
    // Locked is told as a lost connection, in line with summarize_outcomes, which sets
    // `disconnected` for a failed file of either kind.
    if (error.kind == K::Disconnected || error.kind == K::Locked)
        return shell::pick(
            "baixado, mas não apagado: o aparelho foi desconectado antes; o "
            "arquivo continua no aparelho.",
            "downloaded, but not deleted: the device was unplugged first; the "
            "file is still on the device.");
    // A check of ours, told in the interface's language rather than as a device's code.
    const bool unconfirmed =
        error.kind == K::Other && error.code == 0 && error.message == kUnconfirmedCopyText;
    // Our own check is recognised by its kind, code 0 and exact text together; if the place that
    // builds that error changes one of them, the message falls through to device_error_message.
    const auto reason =
        unconfirmed
            ? std::optional<std::string>(shell::pick(kUnconfirmedCopyText, "copy not verified"))
            : destination_reason_of(error);
    return fmt::format("{}: {}",
                       shell::pick("baixado, mas não apagado do aparelho",
                                   "downloaded but not deleted from the device"),
                       reason ? *reason : shell::device_error_message(error));
}

// A conversion's failure as the user reads it: a refusal of the destination (a full disk, above
// all) in the interface's language, as a download's file tells it; any other in the
// converter's own words.
std::string conversion_failure_text(const ConversionFailure& failure) {
    // Damage is tested first, so a damaged photo is told as such even when a system error number
    // is also set.
    if (failure.damaged)
        return shell::pick(kDamagedHeicText, kDamagedHeicTextEn);
    // Zero means that no system error was recorded; a number that destination_problem_of does not
    // recognise falls through to the converter's text.
    if (failure.os_error != 0 && destination_problem_of(failure.os_error))
        return fmt::format("{}: {}", shell::pick("não convertido para JPG", "not converted to JPG"),
                           destination_error_reason(failure.os_error));
    return failure.text;
}

// A name without an extension is kept whole and gets ".jpg" added. Names that differ only in
// extension, such as IMG_1.HEIC and IMG_1.HEIF, give the same IMG_1.jpg, so callers must settle
// which photo may use it.
std::string jpeg_name(const std::string& heic_name) {
    const auto dot = find_extension(heic_name);
    return heic_name.substr(0, dot.value_or(heic_name.size())) + ".jpg";
}

}  // namespace

// These keys are what listeners of the done event read, so renaming one breaks them; the crash
// test, for one, looks up `failed`, `imported` and `skipped` by name.
host::Json download_result_json(const DownloadResult& result) {
    host::Json out = host::Json::object();
    out["destination"] = result.destination;
    out["imported"] = result.imported;
    out["deleted"] = result.deleted;
    out["keptOnDevice"] = result.kept_on_device;
    out["deleteFailed"] = result.delete_failed;
    out["failed"] = result.failed;
    out["skipped"] = result.skipped;
    out["cancelled"] = result.cancelled;
    out["disconnected"] = result.disconnected;
    out["stoppedAnswering"] = result.stopped_answering;
    out["conflictIds"] = result.conflict_ids;
    shell::write_file_errors_field(out, "errors", result.errors);
    out["savedFiles"] = result.saved_files;
    out["alreadyConverted"] = result.already_converted;
    out["converted"] = result.converted;
    shell::write_file_errors_field(out, "conversionErrors", result.conversion_errors);
    // Why each of the `keptOnDevice` files stayed, so the page tells the true reason.
    host::Json kept = host::Json::object();
    // summarize_outcomes raises one of these four together with `kept_on_device`, so they add up
    // to `keptOnDevice`; a new reason needs both increments and a key here.
    kept["notDeletable"] = result.kept.not_deletable;
    kept["sizeUnknown"] = result.kept.size_unknown;
    kept["deviceCannotDelete"] = result.kept.device_cannot_delete;
    kept["cancelled"] = result.kept.cancelled;
    out["keptReasons"] = std::move(kept);
    out["conversionCancelled"] = result.conversion_cancelled;
    out["notConverted"] = result.not_converted;
    return out;
}

std::string download_summary(const DownloadResult& result) {
    // libgphoto2 cannot ask the phone again after a deletion: what is known is that it was asked
    // and that the phone answered it was done.
    std::string text = fmt::format(
        "{} baixado(s), {} com exclusão pedida e confirmada pelo aparelho, {} com "
        "erro, {} pulado(s)",
        result.imported, result.deleted, result.failed, result.skipped);
    // Each flag adds its own ending and several can follow one another: a cancelled download whose
    // phone was also unplugged ends in ", cancelado, aparelho desconectado".
    if (result.cancelled)
        text += ", cancelado";
    if (result.disconnected)
        text += ", aparelho desconectado";
    if (result.stopped_answering)
        text += ", aparelho parou de responder";
    if (result.conversion_cancelled)
        text +=
            fmt::format(", conversão HEIC cancelada ({} continua(m) HEIC)", result.not_converted);
    return text;
}

std::string failure_message(const FileFailure& failure) {
    if (const auto* error = std::get_if<device::DeviceError>(&failure)) {
        // A file that could not be written for a reason of the destination says which, in the
        // interface's language rather than the system's.
        if (const auto reason = destination_reason_of(*error))
            return fmt::format("{}: {}", shell::pick("Erro de disco", "Disk error"), *reason);
        return shell::device_error_message(*error);
    }
    if (const auto* target = std::get_if<TargetError>(&failure)) {
        // Each case returns. A new TargetError value without a case would leave the switch and
        // reach the std::get below, which throws because the variant does not hold a SizeMismatch.
        switch (*target) {
            case TargetError::unusable_name:
                return "nome de arquivo inutilizável";
            case TargetError::outside_destination:
                return "o caminho sairia da pasta de destino";
            case TargetError::path_too_long:
                return external::limit_problem_text(external::LimitProblem::path_too_long,
                                                    fs::FileSystemLimits{});
            case TargetError::file_too_large:
                // FAT's is the one file size limit the checks know.
                return external::limit_problem_text(
                    external::LimitProblem::file_too_large,
                    fs::FileSystemLimits{.file_bytes = fs::kFatMaxFileBytes});
        }
    }
    // The other two alternatives have returned by now, so this get cannot throw; a further
    // alternative in FileFailure would need its own branch above.
    const auto& sizes = std::get<SizeMismatch>(failure);
    return fmt::format("{} ({} \u2192 {})",
                       shell::pick("tamanho diferente do anunciado pelo aparelho",
                                   "size differs from what the device reported"),
                       sizes.first, sizes.second);
}

void record_download(HistoryStore& store, const std::string& history_key,
                     const std::string& device_name, const std::string& file_key,
                     const DateTime& when) {
    // Creates the device's entry on its first download; later ones add to the same entry.
    DeviceHistory& entry = store.devices[history_key];
    // A device that gave no name this time keeps the one remembered earlier.
    if (!device_name.empty())
        entry.name = device_name;
    entry.files.insert(file_key);
    entry.last_download = when;
    // Trimming follows the insertion, so the limit also holds for the entry that has just grown;
    // keys are dropped from the front of the container.
    while (entry.files.size() > kMaxHistoryFiles)
        entry.files.erase(entry.files.begin());
}

// Every task counts as failed, but a single error with an empty file name explains them all: 200
// tasks give `failed` 200 and one line in `errors`.
DownloadResult no_session_result(const DownloadJob& job) {
    DownloadResult result;
    result.destination = unicode::lossy_utf8(job.destination);
    result.skipped = job.skipped;
    result.failed = job.tasks.size();
    result.disconnected = true;
    result.errors.push_back(
        shell::FileError{"", shell::pick("Nenhum aparelho aberto.", "No device is open.")});
    return result;
}

DownloadResult summarize_outcomes(shell::AppState& state, const DownloadJob& job,
                                  const LoopResult& loop, const DateTime& now) {
    DownloadResult result;
    // The text form may differ from the folder's real bytes, which is why recover_replacements
    // below is given `job.destination` itself.
    result.destination = unicode::lossy_utf8(job.destination);
    result.skipped = job.skipped;
    result.cancelled = loop.cancelled;
    // The keys are views into the ids held by `job.tasks`, so the tasks must stay in place and
    // unchanged while this map is in use.
    std::unordered_map<std::string_view, const DownloadTask*> tasks;
    for (const DownloadTask& task : job.tasks)
        tasks.emplace(task.item.id, &task);
    const bool english = shell::ui_is_english();

    for (const FileOutcome& outcome : loop.outcomes) {
        // Every outcome must belong to a task of this job: `at` throws for an unknown id.
        const DownloadTask& task = *tasks.at(outcome.id);
        switch (outcome.kind) {
            case OutcomeKind::downloaded: {
                // The file counts as imported whatever became of the device's copy; a failed
                // deletion raises `delete_failed` and adds an error, but leaves `failed` alone.
                ++result.imported;
                switch (outcome.deletion.kind) {
                    case DeleteKind::not_requested:
                        break;
                    case DeleteKind::deleted:
                        ++result.deleted;
                        break;
                    case DeleteKind::not_deletable:
                        ++result.kept_on_device;
                        ++result.kept.not_deletable;
                        break;
                    case DeleteKind::size_unknown:
                        ++result.kept_on_device;
                        ++result.kept.size_unknown;
                        break;
                    case DeleteKind::device_cannot_delete:
                        ++result.kept_on_device;
                        ++result.kept.device_cannot_delete;
                        break;
                    case DeleteKind::cancelled:
                        ++result.kept_on_device;
                        ++result.kept.cancelled;
                        break;
                    case DeleteKind::failed:
                        ++result.delete_failed;
                        // `deletion.error` is dereferenced unchecked, so whoever sets the kind to
                        // `failed` must also fill in the error.
                        result.errors.push_back(shell::FileError{
                            task.item.name, not_deleted_message(*outcome.deletion.error)});
                        break;
                }
                // The key is made from the phone's name and size, not from the final name on disk,
                // so a copy saved under another name is still known when the phone lists the file
                // again. The crash test's first photo, "photo 0", is 7 bytes long and has the key
                // "IMG_0.jpg|7".
                state.history.with([&](HistoryStore& store) {
                    record_download(store, job.history_key, job.device_name,
                                    shell::history_file_key(task.item.name, task.item.size), now);
                });
                const std::string name = outcome.final_path.filename().string();
                // There are three ways to a saved name: a replacement already finished by the
                // loop, which brings its own issues; one that was asked for but not finished,
                // which is completed here; and a plain arrival.
                if (outcome.replacement) {
                    // Finished as it landed.
                    if (!name.empty())
                        result.saved_files.push_back(name);
                    for (const Issue& issue : *outcome.replacement)
                        result.errors.push_back(
                            shell::FileError{issue.name, issue_message(issue, english)});
                } else if (job.replace_ids.contains(outcome.id)) {
                    // The names listed as saved are those the recovery reports as present, which
                    // need not be the single name passed in.
                    ReplacementResult replaced =
                        recover_replacements(std::filesystem::path(job.destination), {name});
                    for (std::string& present : replaced.names)
                        result.saved_files.push_back(std::move(present));
                    for (const Issue& issue : replaced.errors)
                        result.errors.push_back(
                            shell::FileError{issue.name, issue_message(issue, english)});
                } else {
                    result.saved_files.push_back(name);
                }
                break;
            }
            case OutcomeKind::conflict:
                // A conflict raises no counter; its id alone tells the page that the file still
                // needs an answer.
                result.conflict_ids.push_back(outcome.id);
                break;
            case OutcomeKind::failed: {
                ++result.failed;
                // A failed outcome must carry its failure, as the optional is dereferenced
                // unchecked. `error` is null when the cause was the target name or a size
                // mismatch, hence the null tests that follow.
                const auto* error = std::get_if<device::DeviceError>(&*outcome.failure);
                if (error && (error->kind == device::DeviceErrorKind::Locked ||
                              error->kind == device::DeviceErrorKind::Disconnected))
                    result.disconnected = true;
                const std::string message = failure_message(*outcome.failure);
                // The log also keeps what the device layer said (a library's own text), which
                // the user's message leaves out.
                const bool carried =
                    error && error->kind != device::DeviceErrorKind::Io && !error->message.empty();
                state.activity.error(fmt::format("download falhou: {}: {}{}", task.item.name,
                                                 message,
                                                 carried ? " [" + error->message + "]" : ""));
                result.errors.push_back(shell::FileError{task.item.name, message});
                break;
            }
            case OutcomeKind::stopped_by_cancel:
                // A file stopped by the cancellation is neither imported nor failed; `cancelled`,
                // copied from the loop above, stands for all of them.
                break;
            case OutcomeKind::stopped_by_disconnect:
                // These files count as failed without an error line of their own, so `failed` can
                // exceed the length of `errors`: with 4 files landed and 6 stopped here, the
                // result has `imported` 4, `failed` 6 and `disconnected` set.
                ++result.failed;
                result.disconnected = true;
                break;
        }
    }
    return result;
}

// Looks only at the names in `saved_files`, so HEIC photos already in the folder from before are
// left alone. It notes where the HEIC names stand, converts them, then rebuilds the list with each
// photo's outcome in its old place. Until that rebuild `saved_files` must not change, since
// positions and references into it are in use.
void convert_arrivals(const std::filesystem::path& destination, bool delete_original,
                      const JobServices& services, DownloadResult& result,
                      const shell::CancelFlag& cancel, const ConversionProgress& progress) {
    // A service without this function counts as having no HEIC support.
    const bool supported = services.heic_supported ? services.heic_supported() : false;
    if (!supported) {
        for (const std::string& name : result.saved_files) {
            if (is_heic_name(name)) {
                // One message stands for all the photos, so its file name is empty and the loop
                // stops at the first HEIC; with no HEIC among the arrivals nothing is reported.
                // The saved names stay as they were.
                result.conversion_errors.push_back(shell::FileError{
                    "", shell::pick("A conversão de HEIC para JPG não está disponível neste "
                                    "computador (instale os pacotes libheif1 e libde265-0).",
                                    "HEIC to JPG conversion is not available on this computer "
                                    "(install the libheif1 and libde265-0 packages).")});
                break;
            }
        }
        return;
    }
    std::vector<std::size_t> heics;  // where the HEIC names stand in the list
    for (std::size_t i = 0; i < result.saved_files.size(); ++i)
        if (is_heic_name(result.saved_files[i]))
            heics.push_back(i);
    const auto total = static_cast<std::uint64_t>(heics.size());
    std::uint64_t done = 0;
    const auto tell = [&](const std::optional<std::string>& current) {
        // Without HEIC photos the total is 0 and no progress is sent at all, not even the closing
        // call at the end.
        if (progress && total != 0)
            progress(done, total, current);
    };
    // What became of each HEIC photo, decided in order as each is finished.
    enum class Became : std::uint8_t { not_reached, kept_heic, jpeg_only, jpeg_and_heic };
    // A photo that `finish` is not called for, because of a cancellation, keeps this first value,
    // and the rebuild below relies on it.
    std::vector<Became> became(heics.size(), Became::not_reached);
    // Several convert at once (see conversion_pool.hpp); the errors, the deletions of originals
    // and the progress go in the list's order.
    // Each JPEG name goes to the first photo in the list that wants it, before any conversion
    // starts: twins such as IMG_1.HEIC and IMG_1.HEIF end alike whichever core finishes first.
    std::vector<bool> name_taken(heics.size(), false);
    {
        std::unordered_set<std::string> reserved;
        // `insert` reports false when the name was already reserved. For IMG_1.HEIC followed by
        // IMG_1.HEIF the flags are false and true: the first may convert, the second stays HEIC
        // and gets the error about an existing JPG.
        for (std::size_t k = 0; k < heics.size(); ++k)
            name_taken[k] = !reserved.insert(jpeg_name(result.saved_files[heics[k]])).second;
    }
    const auto start = [&](std::size_t k) -> std::optional<ConversionJob> {
        const std::string& name = result.saved_files[heics[k]];
        tell(name);
        const std::filesystem::path target = destination / jpeg_name(name);
        // Returning no job is how a taken name is told; `finish` then receives no result and words
        // the error. Links are not followed, so even a dangling link with that name counts as
        // taken and is left untouched.
        if (name_taken[k] || fs::exists_no_follow(target))
            return std::nullopt;
        const std::filesystem::path source = destination / name;
        // Source and target are copied because the job runs after `start` has returned; `services`
        // is only referenced and must outlive the conversions. The second value is the job's
        // memory estimate, 0 when the services offer none.
        return ConversionJob{[&services, source, target]() -> ConversionResult {
                                 auto made = services.convert_heic(source, target);
                                 if (made)
                                     return {};
                                 return std::unexpected(conversion_failure_text(made.error()));
                             },
                             services.heic_memory ? services.heic_memory(source) : 0};
    };
    const auto finish = [&](std::size_t k, std::optional<ConversionResult> converted) {
        const std::string& name = result.saved_files[heics[k]];
        // Refused and failed photos count as done too, so progress reaches the total unless the
        // run is cancelled.
        ++done;
        // Set before the early returns, so a photo that was refused or failed keeps its HEIC name
        // in the list.
        became[k] = Became::kept_heic;
        if (!converted) {
            result.conversion_errors.push_back(
                shell::FileError{name, shell::pick("já existe um JPG com esse nome",
                                                   "a JPG with that name already exists")});
            return;
        }
        if (!*converted) {
            result.conversion_errors.push_back(shell::FileError{name, converted->error()});
            return;
        }
        ++result.converted;
        // Both files exist at this point; only a successful removal below turns this into
        // `jpeg_only`. If the removal fails, both names are listed, the error is reported and the
        // photo still counts as converted.
        became[k] = Became::jpeg_and_heic;
        if (!delete_original)
            return;
        if (auto removed = fs::unlink_file(destination / name); removed)
            became[k] = Became::jpeg_only;
        else
            result.conversion_errors.push_back(
                shell::FileError{name, destination_error_reason(removed.error().code)});
    };
    // A null flag means that the caller offers no cancellation, so the conversions run to the end.
    const std::function<bool()> stop = [&cancel] { return cancel && cancel->load(); };
    convert_in_order(heics.size(), services.heic_limits, stop, start, finish);

    std::vector<std::string> saved;
    std::size_t k = 0;
    // `k` advances once per HEIC, in step with the positions in `heics`. With a.jpg, IMG_1.HEIC,
    // IMG_2.HEIC and positions 1 and 2, if the first became `jpeg_only` and the second was not
    // reached, the list becomes a.jpg, IMG_1.jpg, IMG_2.HEIC and `not_converted` is 1.
    for (std::size_t i = 0; i < result.saved_files.size(); ++i) {
        std::string& name = result.saved_files[i];
        if (k >= heics.size() || heics[k] != i) {
            saved.push_back(std::move(name));
            continue;
        }
        switch (became[k++]) {
            case Became::not_reached:
                // Not reached: it stays HEIC, and as nothing replaces it, it is kept whatever
                // the setting on deleting converted originals says.
                result.conversion_cancelled = true;
                ++result.not_converted;
                saved.push_back(std::move(name));
                break;
            case Became::kept_heic:
                saved.push_back(std::move(name));
                break;
            case Became::jpeg_only:
                saved.push_back(jpeg_name(name));
                break;
            case Became::jpeg_and_heic:
                // The name is still needed for the JPEG's name and for `already_converted`, so
                // moving it into the list has to come last.
                saved.push_back(jpeg_name(name));
                result.already_converted.push_back(name);
                saved.push_back(std::move(name));
                break;
        }
    }
    result.saved_files = std::move(saved);
    // The closing call carries no current file; after a cancellation its `done` may be below the
    // total.
    tell(std::nullopt);
}

void finish_download(shell::AppState& state, host::Host& host, std::uint64_t job_id,
                     const DownloadResult& result, bool open_folder) {
    state.activity.info(shell::activity_end_text(shell::ActivityOperation::device_download,
                                                 download_summary(result)));
    // Nothing is opened when no file arrived. The outcome of opening is ignored, so a folder that
    // cannot be shown does not keep the done event from being sent.
    if (open_folder && result.imported > 0)
        (void)host.open_path(result.destination);
    host::Json payload = host::Json::object();
    payload["jobId"] = job_id;
    payload["result"] = download_result_json(result);
    (void)host.emit(kDownloadDoneEvent, payload);
}

}  // namespace qvx::download
