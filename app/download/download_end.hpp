// The end of a download: the outcomes of the copy loop become the `DownloadResult` (counters,
// clashes that appeared meanwhile, errors, the names that now lie in the destination), with an
// activity line per failed file, the device history updated per downloaded file (at most
// 50,000 file keys per device), the problems of the "keepIncoming" replacements (which the loop
// finished as each file landed), and HEIC files
// converted to JPG when asked. `finish_download` writes the end line, opens the folder when the
// settings say so and sends "qvx://download-done".
//
// Runs on the download thread after the session slot lock was released; takes the history lock
// once per downloaded file and the activity log's own lock per line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/download/download_loop.hpp"
#include "app/download/download_types.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/state.hpp"
#include "platform/host/host.hpp"
#include "qvx-core/history.hpp"

namespace qvx::download {

// A downloaded HEIC the working decoder cannot read, as its conversion error tells it: the file
// is damaged, and no package or setting would make it convertible.
inline constexpr char kDamagedHeicText[] =
    "HEIC danificado: a imagem não pode ser lida; o arquivo fica como chegou";
inline constexpr char kDamagedHeicTextEn[] =
    "damaged HEIC: its picture cannot be read; the file stays as it arrived";

inline constexpr std::string_view kDownloadDoneEvent = "qvx://download-done";
inline constexpr std::size_t kMaxHistoryFiles = 50'000;

struct DownloadResult {
    std::string destination;
    std::uint64_t imported = 0;
    std::uint64_t deleted = 0;
    std::uint64_t kept_on_device = 0;
    // `kept_on_device` by reason: of the kind "other" (never deleted), of a size the device did
    // not report (the copy cannot be checked), on a device that deletes nothing, cancelled
    // before their deletion.
    struct KeptReasons {
        std::uint64_t not_deletable = 0;
        std::uint64_t size_unknown = 0;
        std::uint64_t device_cannot_delete = 0;
        std::uint64_t cancelled = 0;
    } kept;
    std::uint64_t delete_failed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    bool cancelled = false;
    bool disconnected = false;
    bool stopped_answering = false;  // the device, still plugged in, stopped answering
    std::vector<std::string> conflict_ids;
    std::vector<shell::FileError> errors;
    std::vector<std::string> saved_files;
    std::vector<std::string> already_converted;
    std::uint64_t converted = 0;
    std::vector<shell::FileError> conversion_errors;
    // A Cancel (or the program's end) stopped the HEIC conversion: `not_converted` photos were
    // not reached and stay HEIC as they arrived, originals and all.
    bool conversion_cancelled = false;
    std::uint64_t not_converted = 0;
};

// {destination, imported, deleted, keptOnDevice, deleteFailed, failed, skipped, cancelled,
// disconnected, stoppedAnswering, conflictIds, errors, savedFiles, alreadyConverted,
// converted, conversionErrors, keptReasons {notDeletable, sizeUnknown, deviceCannotDelete,
// cancelled}, conversionCancelled, notConverted}.
host::Json download_result_json(const DownloadResult& result);

// "<imported> baixado(s), <deleted> apagado(s) do aparelho, <failed> com erro, <skipped>
// pulado(s)", then ", cancelado", ", aparelho desconectado", ", aparelho parou de
// responder" and ", conversão HEIC cancelada (<n> continua(m) HEIC)" when they apply.
std::string download_summary(const DownloadResult& result);

// The message of a failed file in the interface language.
std::string failure_message(const FileFailure& failure);

// Records one downloaded file in the device's history entry (created when missing; the name
// replaced when `device_name` is not empty), sets its last download and drops the smallest keys
// beyond kMaxHistoryFiles.
void record_download(HistoryStore& store, const std::string& history_key,
                     const std::string& device_name, const std::string& file_key,
                     const DateTime& when);

// The result of a job that found no open session: every task failed, the device gone.
DownloadResult no_session_result(const DownloadJob& job);

// Walks the outcomes in task order: counters, error entries, "ERRO" activity lines of failed
// files, the history update and the saved name of every downloaded file (completing its
// replacement when it was written as "_qvx_replace_" + name and the loop did not finish it).
DownloadResult summarize_outcomes(shell::AppState& state, const DownloadJob& job,
                                  const LoopResult& loop, const DateTime& now);

// The conversion's progress: `done` of `total` HEIC photos handled, told before each photo
// (`current` its name) and once at the end (`current` null, `done` = `total` unless stopped).
using ConversionProgress = std::function<void(std::uint64_t done, std::uint64_t total,
                                              const std::optional<std::string>& current)>;

// Converts the HEIC files of `result.saved_files` to JPG beside them (keeping or removing the
// original), rewriting the list and filling `converted`, `alreadyConverted` and
// `conversionErrors`. A set `cancel` (a Cancel, or the process ending) stops it between two
// files: the HEIC files not reached stay as they arrived, counted in `not_converted` with
// `conversion_cancelled` set.
void convert_arrivals(const std::filesystem::path& destination, bool delete_original,
                      const JobServices& services, DownloadResult& result,
                      const shell::CancelFlag& cancel = {},
                      const ConversionProgress& progress = {});

// Writes the end line (diagnostic log and activity log, "INFO"), opens the destination when
// `open_folder` is set and files arrived, and sends "qvx://download-done" {jobId, result}.
void finish_download(shell::AppState& state, host::Host& host, std::uint64_t job_id,
                     const DownloadResult& result, bool open_folder);

}  // namespace qvx::download
