// What a file or folder is, as opposed to what it is called: its device and inode number, and
// for a file its size and modification time. A rename keeps all four, so a file recorded under
// one name is recognised under another; a file put at that name by anyone else (a copy, a
// restore, another photo of the run) differs in at least one of them. Used to tie a record to
// the folder it was made in and to tell, after a kill, which file of a run is which.
//
// Inode numbers of FAT and exFAT drivers may change once a file leaves the kernel's cache: a
// file whose identity no longer matches is never taken for the one recorded, only left where it
// is. Functions only, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx {

struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;     // 0 for a folder
    std::int64_t mtime_ns = 0;  // 0 for a folder
    bool operator==(const FileId&) const = default;
};

// The identity of the regular file `name` in the open folder `dir` (a link at it is not
// followed); none for anything else or when it cannot be read.
std::optional<FileId> file_id_at(int dir, const std::string& name);

// The identity (device and inode only) of the open folder `fd`; none when it cannot be read.
std::optional<FileId> folder_id(int fd);

}  // namespace qvx
