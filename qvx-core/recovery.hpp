// Recovery after an interrupted apply, and the check of relative paths the interface sends.
//
// Applying a plan moves each file to ".tmp_rename_" + its name, beside it, before giving it its
// new name. A run cut short between the two steps leaves such files behind; the folder-open
// command calls `recover_interrupted_renames` before it reads the folder again, and each
// leftover gets its old name back (or a free "_dupN" form of it when that name is taken
// meanwhile).
//
// Runs on the caller's thread, one file at a time, without locks; the caller makes sure no apply
// job works on the folder at the same time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

inline constexpr std::string_view kTempRenamePrefix = ".tmp_rename_";

// The temporary name of `name` (".tmp_rename_" and the name, in its folder): where a run moves a
// file on its way to its new name, an undo on its way back, a finalise an original it sets aside.
std::string temporary_rename_name(std::string_view name);

struct RecoveryReport {
    // The names the recovered files have now, '/'-separated, relative to the folder.
    std::vector<std::string> recovered;
    // The names that could not be given back (the name the rename aimed at).
    std::vector<std::string> recovery_failed;

    bool operator==(const RecoveryReport&) const = default;
};

// Finds every leftover ".tmp_rename_<name>" (a non-folder entry with at least one byte after
// the prefix) in `folder` and in its sub-folders down to two levels below it, and renames it,
// without replacing anything, to <name>, or to the first "_dupN" form of <name> that is free in
// its folder. Folders whose name begins with '.' are not entered, links are never followed,
// folders on another file system (mount points) are not entered, a folder reached twice is
// walked once, and names that are not valid UTF-8 are left alone. Entries of each folder are
// visited in byte order of their names, a sub-folder's findings at the sub-folder's place in
// that order. Never fails: what cannot be listed or renamed is skipped, or reported in
// `recovery_failed`.
//
// `session_files`: the '/'-separated relative paths a sub-path session works on. An apply of
// such a session leaves its temporaries beside those files, so each of their folders that lies
// deeper than the walk reaches is looked at too (its own entries only, after the walk, in byte
// order), when it is a safe relative path whose every component is a real folder (no link) on
// the folder's file system.
//
// `keep`: '/'-separated relative names of leftovers to leave as they are (the temporaries of an
// undo whose record the folder holds: only that record knows where they go).
RecoveryReport recover_interrupted_renames(const std::filesystem::path& folder,
                                           const std::vector<std::string>& session_files = {},
                                           const std::vector<std::string>& keep = {});

// True when `text` is a relative path that stays inside the folder it is joined to: not empty,
// no leading '/', no NUL, ':' or '\', and every '/'-separated component non-empty and neither
// "." nor "..".
bool is_safe_relative_path(std::string_view text);

}  // namespace qvx
