#include "qvx-core/metadata/file_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvx::metadata {

std::optional<FileSource> FileSource::open(const std::filesystem::path& path) {
    // Non-blocking so that opening a FIFO never waits for a writer.
    fs::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    // The reader hops to a few places; the kernel's sequential read-ahead would read the
    // media data between them from a cold disk. Only a hint: failure changes nothing.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
    return FileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::optional<std::size_t> FileSource::pread_all(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) {
    std::size_t done = 0;
    stats_.last_offset = offset;
    while (done < out.size()) {
        ++stats_.preads;
        const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
        stats_.bytes += static_cast<std::uint64_t>(n);
    }
    return done;
}

bool FileSource::fill_prefix(std::size_t bytes) {
    prefix_.resize(bytes);
    const std::optional<std::size_t> got = pread_all(0, prefix_);
    if (!got) {
        prefix_.clear();
        return false;
    }
    prefix_.resize(*got);
    return true;
}

std::optional<std::size_t> FileSource::from_memory(std::uint64_t offset,
                                                   std::span<std::uint8_t> out) const {
    // A buffer serves a read when it holds all of it, or everything the file has from
    // `offset` on (it was filled up to the end of the file).
    const auto serve = [&](std::uint64_t start,
                           const std::vector<std::uint8_t>& buf) -> std::optional<std::size_t> {
        if (offset < start || offset - start > buf.size())
            return std::nullopt;
        const std::uint64_t at = offset - start;
        const std::size_t n = std::min<std::uint64_t>(out.size(), buf.size() - at);
        if (n < out.size() && start + buf.size() < size_)
            return std::nullopt;
        std::memcpy(out.data(), buf.data() + at, n);
        return n;
    };
    if (!prefix_.empty())
        if (const std::optional<std::size_t> n = serve(0, prefix_))
            return n;
    if (!window_.empty())
        if (const std::optional<std::size_t> n = serve(window_offset_, window_))
            return n;
    return std::nullopt;
}

std::optional<std::size_t> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty())
        return std::size_t{0};
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - out.size())
        return std::nullopt;
    if (const std::optional<std::size_t> n = from_memory(offset, out))
        return n;
    // The part the prefix holds is copied; the rest is read from the file.
    std::size_t done = 0;
    if (offset < prefix_.size()) {
        done = prefix_.size() - offset;
        std::memcpy(out.data(), prefix_.data() + offset, done);
    }
    const std::uint64_t at = offset + done;
    const std::span<std::uint8_t> rest = out.subspan(done);
    if (rest.size() < read_ahead_ && at < size_) {
        const std::size_t length = std::min<std::uint64_t>(read_ahead_, size_ - at);
        window_.resize(length);
        const std::optional<std::size_t> got = pread_all(at, window_);
        if (got) {
            window_.resize(*got);
            window_offset_ = at;
            const std::size_t n = std::min(rest.size(), *got);
            std::memcpy(rest.data(), window_.data(), n);
            return done + n;
        }
        // A failure in the bytes read ahead must not fail a read that did not need them.
        window_.clear();
    }
    const std::optional<std::size_t> got = pread_all(at, rest);
    if (!got)
        return std::nullopt;
    return done + *got;
}

}  // namespace qvx::metadata
