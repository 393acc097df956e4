// `qvx_rename_apply`: checks the session, settles the clashes of a rename in place from the
// user's answers, prepares the job's input, claims the job slot, writes the activity start
// line and starts the apply job; it answers the job id at once and the result comes with
// `qvx://apply-done`. Runs on the thread that delivers the request; holds the rename-session
// lock while it reads the session and the folder, and takes the job-slot and activity locks
// only after releasing it.
//
// Also the argument decoders of the apply: `ApplyMode`, `Resolution` and `ResolutionArg`.
#pragma once

#include <expected>
#include <string>

#include "app/rename/apply_job.hpp"
#include "app/shell/app.hpp"
#include "app/shell/args.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/plan.hpp"

namespace qvx::folder_rename {

// One answer to a clash: the old name of the clashing rename and what to keep.
struct ResolutionArg {
    std::string old_name;
    Resolution resolution = Resolution::keep_both;

    bool operator==(const ResolutionArg&) const = default;
};

// {mode, resolutions?, deleteConvertedOriginals?} -> {jobId}.
void qvx_rename_apply(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::folder_rename

namespace qvx::shell {

// "rename" or "copy", or a one-key object naming one with a null value.
template <>
struct ArgDecoder<folder_rename::ApplyMode> {
    static std::expected<folder_rename::ApplyMode, std::string> decode(const Json& v);
};

// "keepExisting", "keepIncoming" or "keepBoth" (exactly), or a one-key object naming one with
// a null value.
template <>
struct ArgDecoder<Resolution> {
    static std::expected<Resolution, std::string> decode(const Json& v);
};

// {old, resolution} (other keys ignored) or [old, resolution].
template <>
struct ArgDecoder<folder_rename::ResolutionArg> {
    static std::expected<folder_rename::ResolutionArg, std::string> decode(const Json& v);
};

}  // namespace qvx::shell
