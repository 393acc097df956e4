// A FAT32 or exFAT volume served through FUSE, for tests that must run on a card-like file system
// (case-folding names, no hard links, no extended attributes, inode numbers that differ between two
// spellings of one name). `FuseVolume::mount` makes an image file in a fresh scratch folder (see
// TempDir), formats it (mkfs.vfat from dosfstools, mkfs.exfat from exfatprogs), and mounts it:
// FAT32 through `fusefat -o rw+` on the image file, exFAT through `mount.exfat-fuse` on a loop
// device (`losetup`). It returns the mounted volume, or the reason the machine refused (a missing
// tool, no /dev/fuse, no loop device, no permission) so the caller can GTEST_SKIP with it; a
// refusal is never reported as success. The destructor unmounts (`fusermount -u`), detaches the
// loop device and removes the image and the scratch folder. The commands run from argv vectors,
// never a shell string. One test thread owns a volume; several volumes may be mounted at once.
#pragma once

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fuse_hidden.hpp"
#include "platform/testing/run_tool.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::testing_support {

// Runs the unmount `argv` until it succeeds or the mount is no longer only busy, within a
// minute; `out` keeps what the tool said last. A file closed a moment ago (by a process just
// killed, say) keeps a mount busy until its driver has answered the release, which a loaded
// machine can delay: that state is waited out, within a bound, rather than the card called stuck.
inline bool unmount_when_released(
    const std::vector<std::string>& argv, std::string& out,
    const std::function<int(const std::vector<std::string>&, std::string&)>& run) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (run(argv, out) == 0)
            return true;
        if (out.find("busy") == std::string::npos || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

enum class FuseFs { fat32, exfat };

class FuseVolume {
  public:
    // Makes, formats and mounts a volume of `megabytes`. On failure nothing is left mounted and
    // the text says which step failed and what the tool printed.
    static std::expected<std::unique_ptr<FuseVolume>, std::string> mount(FuseFs fs,
                                                                         unsigned megabytes = 64) {
        std::unique_ptr<FuseVolume> v(new FuseVolume(fs));
        std::string why = v->set_up(megabytes);
        if (!why.empty())
            return std::unexpected(std::move(why));
        return v;
    }

    ~FuseVolume() { tear_down(); }
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    // The mounted volume's root folder.
    const std::filesystem::path& path() const { return mount_point_; }
    FuseFs fs() const { return fs_; }
    const char* name() const { return fs_ == FuseFs::fat32 ? "FAT32" : "exFAT"; }

    // Unmounts now (the destructor then has nothing left to do). Returns an empty text on success.
    std::string unmount() {
        if (!mounted_)
            return {};
        std::string out;
        mounted_ = false;
        // A process just killed may have left a file removed while open: its hidden entry
        // would stay on the card for good, as no card reader would leave it.
        wait_out_fuse_hidden(mount_point_);
        if (unmount_when_released(
                {"fusermount", "-u", mount_point_.string()}, out,
                [this](const auto& argv, std::string& said) { return run(argv, said); }))
            return {};
        // Still busy (a file left open by the test): detach it lazily so the scratch folder can
        // go, and say so.
        std::string lazy;
        run({"fusermount", "-u", "-z", mount_point_.string()}, lazy);
        return "fusermount -u failed: " + out;
    }

    // Takes the volume out and puts it back, as a card taken out of its reader and put in again:
    // the driver starts afresh (new inode numbers, nothing cached). Returns an empty text on
    // success.
    std::string remount() {
        if (std::string why = unmount(); !why.empty())
            return why;
        std::string why = mount_image();
        if (why.empty())
            mounted_ = true;
        return why;
    }

  private:
    explicit FuseVolume(FuseFs fs) : fs_(fs) {}

    std::string mount_image() {
        std::string out;
        if (fs_ == FuseFs::fat32) {
            if (run({"fusefat", "-o", "rw+", image_.string(), mount_point_.string()}, out) != 0)
                return "fusefat could not mount the FAT32 image: " + out;
        } else if (run({"mount.exfat-fuse", loop_, mount_point_.string()}, out) != 0) {
            return "mount.exfat-fuse could not mount " + loop_ + ": " + out;
        }
        return {};
    }

    std::string set_up(unsigned megabytes) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return "no usable /dev/fuse on this machine";
        image_ = scratch_.path() / "volume.img";
        mount_point_ = scratch_.path() / "mnt";
        std::error_code ec;
        std::filesystem::create_directory(mount_point_, ec);
        if (ec)
            return "cannot make the mount point: " + ec.message();
        std::ofstream(image_).close();
        std::filesystem::resize_file(image_, std::uintmax_t{megabytes} * 1024 * 1024, ec);
        if (ec)
            return "cannot make the image file: " + ec.message();

        std::string out;
        if (fs_ == FuseFs::fat32) {
            if (run({"mkfs.vfat", "-F", "32", image_.string()}, out) != 0)
                return "mkfs.vfat (dosfstools) failed: " + out;
        } else {
            if (run({"mkfs.exfat", image_.string()}, out) != 0)
                return "mkfs.exfat (exfatprogs) failed: " + out;
            if (run({"losetup", "-f", "--show", image_.string()}, out) != 0)
                return "no loop device for the exFAT image (losetup): " + out;
            loop_ = trim(out);
        }
        if (std::string why = mount_image(); !why.empty())
            return why;
        mounted_ = true;
        // The tools may succeed without a FUSE mount appearing (a mount in another namespace):
        // the test must run on the FUSE volume or not at all.
        if (!is_fuse_mount())
            return "the volume did not appear as a FUSE mount at " + mount_point_.string();
        return {};
    }

    bool is_fuse_mount() const {
        struct statfs st {};
        constexpr long fuse_super_magic = 0x65735546;
        return ::statfs(mount_point_.c_str(), &st) == 0 && st.f_type == fuse_super_magic;
    }

    void tear_down() {
        unmount();
        if (!loop_.empty()) {
            std::string out;
            run({"losetup", "-d", loop_}, out);
            loop_.clear();
        }
    }

    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }

    // Runs argv (see run_tool.hpp); a missing tool is named with where it comes from.
    int run(const std::vector<std::string>& argv, std::string& out) {
        const int status = run_tool(argv, scratch_.path() / "tool.out", out);
        if (status == 127 && out == argv[0] + " is not installed")
            out += " (scripts/setup-deps installs it)";
        return status;
    }

    FuseFs fs_;
    TempDir scratch_;
    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    std::string loop_;
    bool mounted_ = false;
};

}  // namespace qvx::testing_support
