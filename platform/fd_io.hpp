// Plain descriptor work shared by the file readers and writers: `OwnedFd`, an open descriptor
// owned by one scope (closed when dropped, or earlier on purpose; one owner at a time, not
// shared between threads), `write_all`, which writes a whole buffer, and `read_up_to`, which
// fills one (both safe from any thread on their own descriptor).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qvx::fs {

class OwnedFd {
  public:
    // Takes `fd` (-1 for none).
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~OwnedFd() { reset(); }

    // The descriptor, -1 once closed.
    int get() const { return fd_; }

    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes now, ignoring what close says.
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Closes now; 0, or the errno of a failed close (a late write error on some file systems).
    int close_checked() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Writes all `size` bytes at `data`, retrying interrupted and short writes; 0, or the errno of
// the write that failed (what came before it stays written).
inline int write_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads into `data` until `size` bytes came or the file ended, retrying interrupted and short
// reads; the count read, or -1 with errno set when a read failed.
inline ssize_t read_up_to(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, at + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace qvx::fs
