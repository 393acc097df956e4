/*
 * Identifies a file by its size and a 64-bit hash over at most 12,288 of its bytes, so large files
 * that differ only outside the sampled blocks share an id. content_id_at takes type and size from
 * the descriptor it opened and passes one running hash through read_block; regular_size_at gets
 * the size without opening the file. Both give nullopt for anything but a regular file.
 */
#include "qvx-core/content_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/fd_io.hpp"

namespace qvx {

namespace {

constexpr std::uint64_t kBlock = 4096;

// FNV-1a: spreads a difference anywhere in the blocks over the whole value (not a secret).
void mix(std::uint64_t& h, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
}

// pread may return fewer bytes than asked, so the loop goes on at offset + done. After a false
// return h is partly mixed and must be dropped.
bool read_block(int fd, std::uint64_t offset, std::uint64_t length, std::uint64_t& h) {
    std::array<unsigned char, kBlock> buffer{};
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t want = std::min<std::uint64_t>(length - done, buffer.size());
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // an error, or a file shorter than it said
        mix(h, buffer.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> regular_size_at(int dir, const std::string& name) {
    struct stat st {};
    if (dir < 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<ContentId> content_id_at(int dir, const std::string& name) {
    if (dir < 0)
        return std::nullopt;
    // O_NOFOLLOW refuses a symbolic link as the last part of the name. O_NONBLOCK keeps the open
    // from waiting on a FIFO without a writer, which the type check then rejects.
    fs::OwnedFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    ContentId id;
    id.size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Up to three blocks the whole file is hashed; above that the samples cannot overlap. With
    // 12,289 bytes they start at 0, 4096 and 8193.
    if (id.size <= 3 * kBlock) {
        if (!read_block(fd.get(), 0, id.size, h))
            return std::nullopt;
    } else {
        const std::uint64_t middle = (id.size / 2) - (kBlock / 2);
        for (const std::uint64_t at : {std::uint64_t{0}, middle, id.size - kBlock})
            if (!read_block(fd.get(), at, kBlock, h))
                return std::nullopt;
    }
    id.fingerprint = h;
    return id;
}

}  // namespace qvx
