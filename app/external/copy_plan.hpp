// The plan of a drive copy: which session items a request selects, where the layout puts each
// one under the destination, and the final target of each after the user's answers to name
// clashes ("_dupN" names for what would land on a taken name, the name kept for the first
// "keep the incoming file" answer per target). Targets of the selection are compared with each
// other by `name_key`; against the destination the file system decides, as the check does: a
// name is taken there when something exists under that exact name (links not followed). Works
// on copies and asks the destination about each name; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/external/destination_folders.hpp"
#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/resolutions_arg.hpp"
#include "app/shell/errors.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

// The relative target of an item: its name ("flat"), its id ("mirrorSource"), or its name in
// the date sub-folder of its capture date's own calendar day ("byDate"; the name alone without
// a capture date or a sub-folder).
std::string drive_target_path(const ExternalItem& item, const ExternalCopyLayout& layout);

// True for a relative path whose components are all real names: not empty, not "." or "..",
// no NUL byte, and no leading '/'. Only such a path is ever joined onto the destination.
bool is_safe_relative_path(std::string_view path);

// `base` joined with `relative`, a path that `is_safe_relative_path` accepts (or empty): what
// `join_relative_path` gives, in one piece rather than one component at a time.
std::filesystem::path join_safe_relative_path(const std::filesystem::path& base,
                                              std::string_view relative);

// The items of `ids` in request order, each id once; "notFound" for the first id the session
// does not hold.
std::expected<std::vector<ExternalItem>, shell::CmdError> resolve_external_ids(
    const ExternalSession& session, const std::vector<std::string>& ids);

struct CopyTargets {
    std::unordered_map<std::string, std::string> targets;          // id -> final target
    std::unordered_map<std::string, std::string> replace_targets;  // id -> target it replaces
    // id -> its target, which already holds a file of the same bytes (an earlier copy that was
    // interrupted before its source could go): copied already, never copied again under a
    // "_dupN" name.
    std::unordered_map<std::string, std::string> already_there;
    // id -> what its source and the copy already there were when their bytes were found equal,
    // so that a deletion later in the run need not read them again.
    std::unordered_map<std::string, ComparedFiles> compared;
};

// True when `a` and `b` may be one file: the same file identity, or, on one file system, the
// same path once links are resolved and letters are folded (a card that folds case gives two
// spellings of one file two identities). A false "may be" only keeps a file that could have
// gone; never the reverse.
bool may_be_same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The same for the file at `a` (its identity read through its folder's handle).
bool may_be_same_file(const FilePlace& a, const std::filesystem::path& b);

// The names of the destination's folders, each folder listed once: a re-run over thousands of
// files of one folder looks each name's "_dupN" family up instead of asking the disk for one
// name after another, so that a gap in the numbers hides nothing. One plan or check, one thread.
class FolderNames {
  public:
    // The names of the folder `parent` below the destination (open as `dir`) that are "_dupN"
    // forms of `name` (N from 2), cut to fit a name or whole, N ascending.
    std::vector<std::string> family_of(const std::string& parent, int dir, const std::string& name);
    // The names of that folder whose "_dupN" form, cut to fit a name, is `name`: the names a
    // cut form was made from (a long name's "_dup2" keeps only the start of it).
    std::vector<std::string> cut_from(const std::string& parent, int dir, const std::string& name);
    // Whether the file `name` in the folder `parent_path` (open as `dir`), which is no link, may
    // be the file at `source` (see `may_be_same_file`). Each folder's resolved path is looked up
    // once: resolving both whole paths for each of thousands of files cost a re-run more than
    // everything else it looks at.
    bool may_be_source(int dir, const std::filesystem::path& parent_path, const std::string& name,
                       const std::filesystem::path& source);

  private:
    // The resolved, case-folded path of the existing folder `folder`; none when it cannot be
    // resolved.
    const std::optional<std::string>& folded_folder(const std::filesystem::path& folder);

    using Forms = std::vector<std::pair<std::uint64_t, std::string>>;  // (N, name)
    struct Listing {
        // the name each form was made from (as cut) -> its forms
        std::unordered_map<std::string, Forms> forms;
        // the start a cut form keeps, and the digits of its N -> the long names cut so
        std::unordered_map<std::string, std::vector<std::string>> cut;
    };
    // The folder `parent`'s listing, read once.
    Listing& listing(const std::string& parent, int dir);

    std::unordered_map<std::string, Listing> folders_;
    std::unordered_map<std::string, std::optional<std::string>> folded_;  // folder -> resolved
};

// A file below the destination that may be an earlier copy of an item: a regular file of the
// item's size, reached as the copy reaches it (no link followed below the destination), not the
// item's own file, under its target or another name of its "_dupN" family.
struct CopyCandidate {
    std::string place;  // relative path below the destination
    std::int64_t modified_ns = 0;
};

// The candidates for the file that `item` is below `source`, without reading a byte: at `target`
// itself; at every "_dupN" form of its name there (cut to fit or whole, whatever gaps the numbers
// have); and, when its own name is a "_dupN" form (a photo given back under such a name, or
// copied so once), at the name it was made from (whole, or the long name a cut form keeps the
// start of) and that name's other forms.
std::vector<CopyCandidate> copy_candidates(const std::filesystem::path& source,
                                           const ExternalItem& item, DestinationFolders& folders,
                                           FolderNames& names,
                                           const std::filesystem::path& destination,
                                           const std::string& target);

// Whether a candidate's time shows the item's: a copy is given its source's modification time,
// which a FAT card keeps to two seconds.
bool same_copy_time(const ExternalItem& item, const CopyCandidate& candidate);

// The final targets of `items` under `destination` (see above). A name whose metadata cannot be
// read counts as free. With a `source`, an item without an answer (or answered "keep both")
// whose bytes are already at the destination goes to `already_there` (and `targets`, with that
// place) instead: its candidates (`copy_candidates`) are compared with it byte for byte, each pair
// at most once, every item's own target first, and each place counts for one item. `stopped`, when
// given, is asked before each comparison: once it says so, nothing more is compared.
CopyTargets plan_copy_targets(const std::vector<ExternalItem>& items,
                              const ExternalCopyLayout& layout, const Resolutions& resolutions,
                              const std::filesystem::path& destination,
                              const std::filesystem::path& source = {},
                              const std::function<bool()>& stopped = {});

}  // namespace qvx::external
