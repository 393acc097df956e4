// The copy mode of an apply: the folder's files stay untouched and renamed copies are written
// into its copy sub-folder ("renamed" in English, "renomeados" in Portuguese), HEIC files of
// the conversion set as JPEG copies. The rename log lists every planned copy before the first
// one is made; each copy appears under its name only once complete (see copy_file.hpp) and
// carries the renamed mark. A failing file never stops the run: it becomes an issue.
// Set-aside companions are not touched in this mode. A stop (see `ApplyStop`) ends the run
// between two copies, each whole under its name. Each copy made or taken is marked done in the
// run's record (run_record.hpp). Runs on the apply job's thread.
#pragma once

#include <filesystem>

#include "qvx-core/apply.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/services.hpp"

namespace qvx::folder_rename {

// Copies `input.renames` (old name in `folder` -> new name in the copy sub-folder) and reports
// the run in copy-mode form: copied and converted pairs, their counts, the missing count
// (`input.missing`'s length), `originals_kept` = not `options.delete_converted`. `earlier`: the
// record of an earlier copy-mode run of the folder whose copies still stand; the copies it marked
// done are this run's own: kept where this plan names them alike, removed where it does not (see
// copy_mode.cpp), so the end equals one run on the folder as it is now. Either may be none.
// The copies an earlier copy-mode run of the folder (`earlier`, its record) made and that still
// wait for review, whose originals `input` does not hold: this run takes them on as they stand
// (each pair added to `input.renames` under the name its copy has, its conversion to
// `options.convert`), so that its record, log, finalise and undo cover them as the earlier
// run's did, and a run of some photos never removes copies it did not make. Only copies still
// as that run made them, in the copy folder of this run's language, of an original unchanged
// since.
void take_on_waiting_copies(const std::filesystem::path& folder, const RunProgress& earlier,
                            ScanResult& input, ApplyOptions& options);

// The names, in the form a plan has before its prefix and date sub-folders (see
// `build_rename_plan`'s `claimed_first`), that the copies waiting from an earlier copy-mode run
// of `folder` hold and that a plan of `scan` must leave to them: copies of originals the scan
// does not hold. Empty when the folder has no such run.
std::vector<std::string> waiting_copy_claims(const std::filesystem::path& folder,
                                             const ScanResult& scan, const PlanOptions& options,
                                             bool english);

ApplyReport copy_renamed_files(const std::filesystem::path& folder, const ScanResult& input,
                               const ApplyOptions& options, const RenameStamp& stamp,
                               const HeicConverter* converter,
                               const ApplyCheckpoint& checkpoint = {}, const ApplyStop& stop = {},
                               RunJournal* journal = nullptr, const RunProgress* earlier = nullptr);

}  // namespace qvx::folder_rename
