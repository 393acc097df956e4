// The renamed mark: an invisible sign on every file the rename workflow renamed, moved or copied
// into place, so that a later scan can leave the file out and an undo can take the sign off.
// On Linux the mark is the user extended attribute "user.com.quonderavelix.renamed" holding
// "1"; only its presence counts. Writing or removing it keeps the file's name, content, access
// and modification times (Linux cannot set the creation time; xattr changes never alter it).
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

// Marks `path` (links followed) when it is a regular file, then puts its access and modification
// times back. Folders, special files and missing paths are left alone.
void write_renamed_stamp(const std::filesystem::path& path);

// True when `path` (links followed) carries the mark; false on any failure. One getxattr call.
bool has_renamed_stamp(const std::filesystem::path& path);

// Takes the mark off a marked regular file (links followed), then puts its access and
// modification times back. Does nothing to an unmarked file.
void remove_renamed_stamp(const std::filesystem::path& path);

// The `RenameStamp` service over the functions above.
class XattrRenameStamp final : public RenameStamp {
  public:
    void write_renamed_stamp(const std::filesystem::path& path) const override;
    bool has_renamed_stamp(const std::filesystem::path& path) const override;
    void remove_renamed_stamp(const std::filesystem::path& path) const override;
};

// The one shared instance.
const RenameStamp& renamed_stamp_service();

}  // namespace qvx
