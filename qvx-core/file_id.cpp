/*
 * Builds identities from what `stat` reports through open folder handles, with none for a failed
 * call or the wrong kind of entry.
 */
#include "qvx-core/file_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace qvx {

std::optional<FileId> file_id_at(int dir, const std::string& name) {
    struct stat st {};
    // A negative `dir` is refused first, because `AT_FDCWD` is negative and would mean the current
    // folder.
    if (dir < 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds are widened before multiplying: 2 s and 5 ns give 2000000005.
    return FileId{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<FileId> folder_id(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0,
                  0};
}

}  // namespace qvx
