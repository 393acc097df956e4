#include "qvx-core/metadata/file_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvx::metadata {

std::optional<FileSource> FileSource::open(const std::filesystem::path& path) {
    // Non-blocking so that opening a FIFO never waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FileSource(fd, static_cast<std::uint64_t>(st.st_size));
}

FileSource::FileSource(FileSource&& other) noexcept
    : fd_(other.fd_), size_(other.size_), prefix_(std::move(other.prefix_)) {
    other.fd_ = -1;
}

FileSource::~FileSource() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::size_t> FileSource::pread_all(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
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

std::optional<std::size_t> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty())
        return std::size_t{0};
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - out.size())
        return std::nullopt;
    std::size_t done = 0;
    if (offset < prefix_.size()) {
        done = std::min<std::uint64_t>(out.size(), prefix_.size() - offset);
        std::memcpy(out.data(), prefix_.data() + offset, done);
        // The prefix holds the whole file when it is shorter than asked for.
        if (done == out.size() || prefix_.size() >= size_)
            return done;
    }
    const std::optional<std::size_t> rest = pread_all(offset + done, out.subspan(done));
    if (!rest)
        return std::nullopt;
    return done + *rest;
}

}  // namespace qvx::metadata
