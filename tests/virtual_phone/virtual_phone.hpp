// The virtual phone from a test's side: writes the control file the phone's port driver reads
// and points libgphoto2 at that driver (IOLIBS), so the product's real libgphoto2 backend sees
// a phone on a USB port.
//
// Control file lines (later lines override earlier ones; the phone re-reads the file when it
// changes, so `set` changes a running phone):
//   kind=android | android-broken-proplist | iphone
//       android: Google Pixel ids, MTP, partial reads (also 64-bit), property lists, storages
//       "Internal shared storage" and "SD card"; android-broken-proplist: a model libgphoto2
//       flags as having broken property lists; iphone: Apple ids, PTP, one storage.
//   present=0|1, address=BBB,DDD   unplugged, and the USB address it is plugged in at
//   locked=1        no storage until unlocked;   trusted=0   iPhone storage 0xfeedface
//   latency_us=N    delay of each object information, property list and content read
//   refuse_delete=1 deletion answered "access denied"
//   read_only=1     storages read-only without deletion
//   partial=0       no partial reads;   stall=1   stops answering (until stall=0)
//   unplug_after=N  unplugged once N content bytes were sent (the phone appends present=0)
//   file=<storage 1|2>|<path>|<size, empty: the source's>|<flags: zero>|<source file or empty>
//       sizes of 4 GiB and more are reported as 0xFFFFFFFF in object information; "zero"
//       reports size 0; content comes from the source file, else is generated (content_bytes)
//   many=<storage>|<folder>|<count>|<size>|<source>   IMG_00001.JPG ... in one folder
//   deleted=<storage>|<path>   written by the phone for each deletion it accepted
// Session faults (the phone's own block of them, in virtual_phone_port.cpp):
//   answer=<operation>|<code>   that PTP operation answered with that response code
//   truncate=<path>|<bytes>     the file's reads announce its length, send only <bytes> bytes
//   stall_after=N               stops answering after N content bytes (appends stall=1)
//   note_after_objects=N        the phone appends noted=1 once it answered N objects
//   report_close=1              the phone appends closed=1 when a session closes
//   (the phone appends stalling=1 when a request finds it stalled, stall_timed_out=1 when the
//   port's time-out ended that wait)
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/virtual_phone/virtual_phone_content.hpp"

namespace qvx::vphone {

// The folder holding the phone's port driver, or null when it was not built.
inline const char* iolibs() {
#ifdef QVX_VIRTUAL_PHONE_IOLIBS
    return std::filesystem::exists(QVX_VIRTUAL_PHONE_IOLIBS "/vphone.so") ? QVX_VIRTUAL_PHONE_IOLIBS
                                                                          : nullptr;
#else
    return nullptr;
#endif
}

inline constexpr const char* kNotBuilt =
    "the virtual phone was not built (configure with QVX_VIRTUAL_PHONE=ON; its build fetches "
    "Debian's libgphoto2 source package)";

class VirtualPhone {
  public:
    // Writes the control file in `folder` and points this process's libgphoto2 at the phone.
    VirtualPhone(const std::filesystem::path& folder, const std::string& lines)
        : control_(folder / "virtual-phone.conf") {
        std::ofstream(control_, std::ios::binary | std::ios::trunc) << lines << "\n";
        if (const char* dir = iolibs())
            ::setenv("IOLIBS", dir, 1);
        ::setenv("QVX_VIRTUAL_PHONE", control_.c_str(), 1);
    }
    ~VirtualPhone() {
        ::unsetenv("QVX_VIRTUAL_PHONE");
        ::unsetenv("IOLIBS");
    }
    VirtualPhone(const VirtualPhone&) = delete;
    VirtualPhone& operator=(const VirtualPhone&) = delete;

    // Changes the running phone: "trusted=1", "present=0", ...
    void set(const std::string& line) const {
        std::ofstream(control_, std::ios::binary | std::ios::app) << line << "\n";
    }
    const std::filesystem::path& control() const { return control_; }

    // Whether the phone accepted a deletion of that file.
    bool deleted(int storage, const std::string& path) const {
        return has_line("deleted=" + std::to_string(storage) + "|" + path);
    }

    bool has_line(const std::string& want) const {
        std::ifstream in(control_, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line == want)
                return true;
        return false;
    }

    // Blocks until the control file holds the line `line` (the phone writes some: "stall=1",
    // "stalling=1", ...); woken by the file's changes, never by a timer.
    void wait_for_line(const std::string& line) const {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        const int watch = fd < 0 ? -1 : ::inotify_add_watch(fd, control_.c_str(), IN_MODIFY);
        while (!has_line(line)) {
            char events[4096];
            if (watch < 0 || ::read(fd, events, sizeof events) <= 0)
                break;
        }
        if (fd >= 0)
            ::close(fd);
    }

    // The generated bytes of a file the phone holds at `path`.
    static std::vector<std::uint8_t> bytes(const std::string& path, std::uint64_t offset,
                                           std::size_t n) {
        std::vector<std::uint8_t> out(n);
        content_bytes(content_seed(path), offset, out.data(), n);
        return out;
    }

    // Whether a local file holds exactly the generated content of `path`, `size` bytes long.
    static bool same_content(const std::filesystem::path& local, const std::string& path,
                             std::uint64_t size) {
        std::ifstream in(local, std::ios::binary);
        std::vector<char> got(1 << 20);
        std::vector<std::uint8_t> want(got.size());
        std::uint64_t at = 0;
        const std::uint64_t seed = content_seed(path);
        while (in) {
            in.read(got.data(), static_cast<std::streamsize>(got.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            if (n == 0)
                break;
            content_bytes(seed, at, want.data(), n);
            if (std::memcmp(got.data(), want.data(), n) != 0)
                return false;
            at += n;
        }
        return at == size;
    }

  private:
    std::filesystem::path control_;
};

}  // namespace qvx::vphone
