// The per-file error vocabulary of every folder operation (apply, undo, finalise, recovery,
// edited pairs, downloads and drive copies): which operation failed (`OpKind`), what went wrong
// (`IssueKind`), the record the operations collect (`Issue`) and the one the interface receives
// (`OpError`), with their bilingual messages. Also the small helpers all of those operations
// share: the rename that never replaces, the language variants of a folder name, and a folder
// listing that yields only usable names.
//
// Everything here is a value type or a pure function, except `rename_no_overwrite` and the
// listing, which touch the disk. Safe from any thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"

namespace qvx {

// The file operation that failed. The JSON tag is the member's name (see `op_kind_tag`);
// `delete_` is tagged "delete" (a C++ keyword).
enum class OpKind : std::uint8_t {
    delete_ = 0,
    move = 1,
    convert = 2,
    deleteOriginal = 3,
    rename = 4,
    createDir = 5,
    copy = 6,
    deleteSource = 7,
    promote = 8,
    undo = 9,
    undoCopy = 10,
    remove = 11,
    log = 12,
    replace = 13,
};

// The JSON tag of an operation ("delete", "move", ..., "replace").
std::string_view op_kind_tag(OpKind op);

// The label that begins every message of an operation, in English or Portuguese.
std::string_view op_kind_label(OpKind op, bool english);

// What went wrong with one file: a tagged union whose alternatives are numbered as their index.
namespace issue {
struct Text {  // 0: the display text of a system or library error
    std::string text;
    bool operator==(const Text&) const = default;
};
struct AlreadyExists {  // 1: "already exists", optionally followed by the name that does
    std::optional<std::string> detail;
    bool operator==(const AlreadyExists&) const = default;
};
struct TargetExists {  // 2: "<detail> already exists"
    std::string detail;
    bool operator==(const TargetExists&) const = default;
};
struct ExistsInFolder {  // 3
    bool operator==(const ExistsInFolder&) const = default;
};
struct CopyNotFound {  // 4
    bool operator==(const CopyNotFound&) const = default;
};
struct CopySizeDiffers {  // 5
    bool operator==(const CopySizeDiffers&) const = default;
};
struct FileGone {  // 6
    bool operator==(const FileGone&) const = default;
};
struct OriginalNameKept {  // 7: "<detail> (original name kept)"
    std::string detail;
    bool operator==(const OriginalNameKept&) const = default;
};
struct InvalidWindowsName {  // 8
    bool operator==(const InvalidWindowsName&) const = default;
};
struct ConversionText {  // 9: the text a HEIC conversion returned, shown unchanged
    std::string text;
    bool operator==(const ConversionText&) const = default;
};
struct OriginalKept {  // 10: an original left in place because its copy was not promoted
    bool operator==(const OriginalKept&) const = default;
};
struct CopyContentDiffers {  // 11: a copy of the original's size whose bytes differ
    bool operator==(const CopyContentDiffers&) const = default;
};
struct FolderIsLink {  // 12: "<folder>" is a link, so nothing goes there
    std::string folder;
    bool operator==(const FolderIsLink&) const = default;
};
struct NotTheRunsFile {  // 13: the file found is not (or cannot be told to be) the run's own
    bool operator==(const NotTheRunsFile&) const = default;
};
struct RecordSetAside {  // 14: an undo's (or a finalise's) record that cannot be read, kept as
                         // `kept_as`
    std::string kept_as;
    bool older = false;     // of an older form
    bool finalise = false;  // a finalise's record
    bool operator==(const RecordSetAside&) const = default;
};
struct RecordStays {  // 15: the undo's record `record` cannot be written (errno `code`): the
                      // finish did not go on, and is tried again at the next opening
    std::string record;
    int code = 0;
    bool operator==(const RecordStays&) const = default;
};
}  // namespace issue

using IssueKind =
    std::variant<issue::Text, issue::AlreadyExists, issue::TargetExists, issue::ExistsInFolder,
                 issue::CopyNotFound, issue::CopySizeDiffers, issue::FileGone,
                 issue::OriginalNameKept, issue::InvalidWindowsName, issue::ConversionText,
                 issue::OriginalKept, issue::CopyContentDiffers, issue::FolderIsLink,
                 issue::NotTheRunsFile, issue::RecordSetAside, issue::RecordStays>;

// Why the system refused to write in a folder, in words of the chosen language: a read-only
// disk, no permission, a full disk, a folder where a file was to be, a disk that failed or went
// away; else the system's own text with its code.
std::string os_refusal_reason(int code, bool english);

// Told, with a short tag, right before each change to a file or folder (tests stop the process
// there).
using FileOpHook = std::function<void(std::string_view what)>;

// One per-file problem. `name` is the relative '/'-separated name of the file concerned, empty
// when no file is (a failed log write).
struct Issue {
    IssueKind kind;
    std::string name;
    OpKind op = OpKind::rename;
    bool operator==(const Issue&) const = default;
};

// The text of an issue's kind alone, in the chosen language.
std::string issue_kind_text(const IssueKind& kind, bool english);

// The user message of an issue: "<label> <name>: <text>", or "<label>: <text>" without a name.
std::string issue_message(const Issue& issue, bool english);

// The form in which an issue reaches the interface; JSON keys "op", "path", "message".
struct OpError {
    OpKind op = OpKind::rename;
    std::string path;
    std::string message;
    bool operator==(const OpError&) const = default;
};

// The `OpError` of an issue in the chosen language.
OpError to_op_error(const Issue& issue, bool english);

// Key order is part of the format, hence ordered_json only.
void to_json(nlohmann::ordered_json& j, const OpError& e);

// A failed file operation: an errno value, and for errors the program makes itself its own
// text (which then also names the closest errno, e.g. EEXIST for "o destino já existe").
struct FileError {
    int code = 0;
    std::string text;
    // The text shown to the user: the program's own text, else the system's text followed by
    // " (os error N)".
    std::string display() const;
    bool operator==(const FileError&) const = default;
};

inline FileError file_error(const fs::OsError& e) {
    return FileError{e.code, {}};
}

using FileResult = std::expected<void, FileError>;

// The text `rename_no_overwrite` fails with when its target exists (in both languages).
inline constexpr std::string_view kTargetExistsText = "o destino já existe";

// An issue of kind `Text` holding the error's display text, for the file `path`.
Issue op_error(OpKind op, std::string_view path, const FileError& error);
Issue op_error(OpKind op, std::string_view path, const fs::OsError& error);

// Renames the file or folder `source` to `target`, never replacing anything. Fails with the
// system's error when `source` cannot be examined (links at the last component are not
// followed), with EEXIST and "o destino já existe" when anything (a dangling link included)
// exists at `target`, and with the system's error when the rename fails (a target that appeared
// meanwhile is still refused; a target on another file system gives EXDEV and nothing is
// copied).
FileResult rename_no_overwrite(const std::filesystem::path& source,
                               const std::filesystem::path& target);

// The Portuguese and English names of the language-dependent folders.
using FolderNamePair = std::pair<std::string_view, std::string_view>;
inline constexpr FolderNamePair kCopyFolderNames{"renomeados", "renamed"};
inline constexpr FolderNamePair kLivePhotoFolderNames{"_originais_livephoto",
                                                      "_livephoto_originals"};

// The name of a language-dependent folder in the chosen language.
inline std::string_view folder_name_in(const FolderNamePair& pair, bool english) {
    return english ? pair.second : pair.first;
}

// The names under which a language-dependent folder may exist: `name` first, then each member
// of the pair (Portuguese first) that differs from it.
std::vector<std::string> folder_name_variants(std::string_view name, const FolderNamePair& pair);

// A folder listing that yields only usable entries: entries whose name is not valid UTF-8 are
// skipped; a read error ends the listing. Once at the end, every further call reports the end.
// One thread at a time.
class FolderListing {
  public:
    // Opens the listing; `ok()` is false when the folder cannot be listed (the listing is then
    // at its end at once).
    explicit FolderListing(const std::filesystem::path& folder);
    bool ok() const { return opened_; }
    // The next usable entry (its name and its type, links not followed), or absent at the end.
    std::optional<fs::DirEntry> next_entry();
    // The identity of the listed folder, while the listing is open.
    std::optional<fs::DirId> identity() const;

  private:
    std::optional<fs::DirStream> stream_;
    bool opened_ = false;
};

// The next usable entry name of a listing (no path), or absent at the end.
std::optional<std::string> next_entry_name(FolderListing& listing);

}  // namespace qvx
