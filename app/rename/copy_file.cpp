/*
 * Copies a file in a fixed order: open the source, claim a temporary name, move the bytes, set the
 * times, flush, close, rename, flush the folder. Once the temporary exists, a failure up to and
 * including the rename goes through one local handler that closes and removes it. The helpers pass
 * plain errno values, with 0 for success, and these become a FileError on the way out.
 */
#include "app/rename/copy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/fd_io.hpp"
#include "platform/fs.hpp"

namespace qvx::folder_rename {

namespace {

// The process-wide counter of temporary copy names.
std::atomic<std::uint64_t> g_copy_names{0};

FileError os_failure(int code) {
    return FileError{code, {}};
}

// Returns 0 at the end of the source, else the errno of the failed read or write. A short read is
// normal, so just the `n` bytes received are written.
int copy_content(int from, int to) {
    char buffer[kCopyBufferBytes];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (const int rc = fs::write_all(to, buffer, static_cast<std::size_t>(n)); rc != 0)
            return rc;
    }
}

}  // namespace

std::string temporary_copy_name(std::uint64_t n) {
    return fmt::format(".qvx-copy-{}-{}.part", ::getpid(), n);
}

FileResult copy_file_complete(const std::filesystem::path& source,
                              const std::filesystem::path& target) {
    return copy_file_complete(source, target, g_copy_names);
}

FileResult copy_file_complete(const std::filesystem::path& source,
                              const std::filesystem::path& target,
                              std::atomic<std::uint64_t>& names) {
    fs::OwnedFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return std::unexpected(os_failure(errno));
    // Taken from the open descriptor, so the times belong to the file being read even if its path
    // is replaced, and before the first read, which may move the access time.
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return std::unexpected(os_failure(errno));

    const std::filesystem::path dir = target.parent_path();
    std::filesystem::path temp;
    int fd = -1;
    int last = EEXIST;
    // EEXIST means the name is taken, perhaps by a leftover of a killed process with the same id,
    // so the next number is tried. Another error ends the loop at once, since a new name would not
    // cure it.
    for (int attempt = 0; attempt < kCopyTemporaryTries && fd < 0; ++attempt) {
        temp = dir / temporary_copy_name(names.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (last = errno) != EEXIST)
            break;
    }
    if (fd < 0)
        return std::unexpected(os_failure(last));
    fs::OwnedFd out(fd);

    // `code` is passed by value, so closing and unlinking cannot overwrite the errno being
    // reported.
    auto fail = [&](int code) -> FileResult {
        out.reset();
        (void)fs::unlink_file(temp);
        return std::unexpected(os_failure(code));
    };
    if (const int rc = copy_content(in.get(), out.get()); rc != 0)
        return fail(rc);
    // The copy keeps the original's times; a file system that cannot set them still gets the
    // copy.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    // The content must reach the disk before the rename, or a power cut could leave the final name
    // on an incomplete file.
    if (::fsync(out.get()) != 0)
        return fail(errno);
    if (const int rc = out.close_checked(); rc != 0)
        return fail(rc);
    if (auto placed = fs::rename_no_replace(temp, target); !placed)
        return fail(placed.error().code);
    (void)fs::sync_path(dir);
    // A failed folder flush is not reported: the copy already stands under its name.
    return {};
}

}  // namespace qvx::folder_rename
