// An open file descriptor owned by one scope: closed when dropped, or earlier on purpose. One
// owner at a time; not for sharing between threads.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace qvx::fs {

class OwnedFd {
  public:
    // Takes `fd` (-1 for none).
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    // The descriptor, -1 once closed.
    int get() const { return fd_; }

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

}  // namespace qvx::fs
