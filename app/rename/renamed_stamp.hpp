// The renamed mark: an invisible sign on every file the rename workflow renamed, moved or copied
// into place, so that a later scan can leave the file out and an undo can take the sign off.
// On Linux the mark is the user extended attribute "user.com.quonderavelix.renamed" holding
// "1"; only its presence counts. Writing or removing it keeps the file's name, content, access,
// modification and creation times (only the status-change time moves). The mark belongs to the
// entry in the folder: a link is never followed, so a file outside is never marked through one.
//
// Every failure is silent: a file system without user extended attributes (FAT, exFAT, some
// network shares, older tmpfs), a missing file, a refused write all leave the file as it was.
// Stateless; safe from any thread. Two callers on one file at once are not coordinated.
#pragma once

#include <filesystem>
#include <string_view>

#include "qvx-core/services.hpp"

namespace qvx {

// The mark's name on the file systems that name it as a stream.
inline constexpr std::string_view RENAMED_STREAM_NAME = "com.quonderavelix.renamed";
// Its name as a Linux extended attribute.
inline constexpr std::string_view kRenamedAttribute = "user.com.quonderavelix.renamed";

// Marks the regular file at `path` (a link is not followed and gets no mark). Folders, links,
// special files and missing paths are left alone. Two system calls.
void write_renamed_stamp(const std::filesystem::path& path);

// True when the entry at `path` itself (links not followed) carries the mark; false on any
// failure. One system call.
bool has_renamed_stamp(const std::filesystem::path& path);

// Takes the mark off the regular file at `path` (links not followed) when present.
void remove_renamed_stamp(const std::filesystem::path& path);

// The `RenameStamp` service over the functions above.
class XattrRenameStamp final : public RenameStamp {
  public:
    void write_renamed_stamp(const std::filesystem::path& path) const override;
    bool has_renamed_stamp(const std::filesystem::path& path) const override;
    void remove_renamed_stamp(const std::filesystem::path& path) const override;
    void remove_renamed_stamp_of_run_file(int dir, const std::string& name) const override;
};

// The one shared instance.
const RenameStamp& renamed_stamp_service();

}  // namespace qvx
