// The deletion of a drive's files after their copy, and the refusal of a destination that is the
// drive folder itself. Both rest on the file system's own answer to "are these two places one?"
// (see platform/fs_distinct.hpp), never on paths or inode numbers alone: a card reached at a
// second mount point, or typed in other letter case on a card that folds case, shows its own
// files under other paths and other inode numbers, and a copy "already there" may then be the
// very file about to be deleted.
//
// `SourceRemover` is a plain value used by one job's thread; the functions are thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/shell/errors.hpp"
#include "platform/fs_distinct.hpp"

namespace qvx::external {

// True when `destination` is the folder `source` or lies below it: by its path (letter case
// aside), as the mount table shows it (bind mounts, union layers, either way round), or, where
// neither shows it, as the file system does (a marker made for a moment beside the destination
// is found in the source). Our leftovers a kill left in the source or beside the destination go
// first.
// The folders of `items` (the files listed in the source) are looked in for the marker too.
bool destination_within_source(const std::filesystem::path& destination,
                               const std::filesystem::path& source,
                               const std::vector<ExternalItem>& items = {});

// The refusal of such a destination: "destinationInsideSource", whose message says the
// destination is the source, or inside it, reached by another path when the paths alone do not
// show it.
shell::CmdError destination_within_source_error(const std::filesystem::path& destination,
                                                const std::filesystem::path& source);

// Deletes the files of a drive folder once each copy is proved to be another file.
class SourceRemover {
  public:
    explicit SourceRemover(std::filesystem::path source) : source_(std::move(source)) {}

    // Deletes the file `id` below the source, whose copy is the file at `copy`, once the copy is
    // proved to be another file (the caller has compared their device and inode numbers): each
    // file its folder's own entry (no file mounted at its name), and the two folders proved two,
    // or one folder listing both names. A copy found already there rather than `written` by the
    // job is never proved on a union mount. Otherwise the file stays and the answer is the reason,
    // in the interface's language. A failed deletion answers the system's message.
    std::expected<void, std::string> remove(std::string_view id, const FilePlace& copy,
                                            bool written);

  private:
    struct SourceFolder {
        std::shared_ptr<const fs::OwnedFd> handle;
        int code = 0;  // errno when it could not be opened
    };
    const SourceFolder& source_folder(const std::string& relative);
    bool on_union(const FolderHandle& folder);

    std::filesystem::path source_;
    std::map<std::string, SourceFolder> folders_;  // folder below the source -> handle
    // (copy folder, source folder) -> whether they are two; the copy folders' handles are kept
    // so that no number is reused by another folder while the job runs.
    std::map<std::pair<const fs::OwnedFd*, std::string>, fs::ProofResult> proofs_;
    std::map<const fs::OwnedFd*, FolderHandle> kept_;
    std::map<const fs::OwnedFd*, bool> unions_;  // open folder -> on a union mount
};

// The reason a source stays when its copy could not be proved another file.
std::string not_proved_text(const fs::ProofResult& proof);

// The reasons a source stays when its copy was found already there on a union mount, and when
// either file is a mount point of its own.
std::string union_mount_text();
std::string mounted_file_text();

}  // namespace qvx::external
