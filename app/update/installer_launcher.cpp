/*
 * Writes an installer into a fresh private folder and starts it through the process runner.
 * `launch` makes the parent and the folder, writes the file whole, and only then starts it with
 * the arguments from `installer_argv`. From the writing step on, a failure removes both file and
 * folder before its reason is returned.
 */
#include "app/update/installer_launcher.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace qvx::update {

namespace {

std::expected<void, std::string> write_whole(const fs::Path& path,
                                             std::span<const std::uint8_t> bytes) {
    // `O_EXCL` and `O_NOFOLLOW` make the call fail rather than write to an existing file or
    // through a link. Mode 0700 lets the owner run the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return std::unexpected(fs::os_error_text(errno));
    std::size_t done = 0;
    // `write` may take fewer bytes than offered, so the loop goes on from `done` until all are
    // written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // `errno` is saved before `close` can change it; a write of 0 bytes sets none, so
            // `EIO` stands for it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(fs::os_error_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // The installer must be whole on disk before anything runs it.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return std::unexpected(fs::os_error_text(errno));
    return {};
}

}  // namespace

// With "passive", a relaunch and the argument "--x", the result is the path, "/passive",
// "/relaunch", "--", "--x". Without a relaunch, `args` is left out.
std::vector<std::string> installer_argv(const std::string& path, const InstallRequest& request) {
    std::vector<std::string> argv{path, "/" + request.install_mode};
    if (request.relaunch) {
        argv.push_back("/relaunch");
        argv.push_back("--");
        argv.insert(argv.end(), request.args.begin(), request.args.end());
    }
    return argv;
}

std::expected<void, std::string> ProcessInstallerLauncher::launch(const InstallRequest& request) {
    if (auto made = fs::create_dirs(parent_); !made)
        return std::unexpected("the installer folder could not be made: " + made.error().message());
    std::string folder = (parent_ / "update-XXXXXX").string();
    // `mkdtemp` replaces the six X's in `folder` itself, so the string holds the real name
    // afterwards.
    if (::mkdtemp(folder.data()) == nullptr)  // 0700: nobody else may swap the file
        return std::unexpected("the installer folder could not be made: " +
                               fs::os_error_text(errno));
    const fs::Path path = fs::Path(folder) / kInstallerFileName;
    // The file goes first, since a folder must be empty to be removed. Errors are ignored so that
    // the first reason is the one reported.
    auto failed = [&](std::string why) -> std::expected<void, std::string> {
        (void)fs::unlink_file(path);
        (void)fs::remove_dir(folder);
        return std::unexpected(std::move(why));
    };
    if (auto written = write_whole(path, request.installer); !written)
        return failed("the installer could not be written: " + written.error());
    if (auto started = runner_.start(installer_argv(path.string(), request)); !started)
        return failed(started.error());
    return {};
}

}  // namespace qvx::update
