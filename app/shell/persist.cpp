#include "app/shell/persist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fd_io.hpp"

namespace qvx::shell {

namespace {

std::unexpected<fs::OsError> last_error() {
    return std::unexpected(fs::OsError{errno});
}

fs::Result<void> write_all(int fd, std::string_view bytes) {
    if (const int err = fs::write_all(fd, bytes.data(), bytes.size()); err != 0)
        return std::unexpected(fs::OsError{err});
    return {};
}

}  // namespace

fs::Result<void> write_file_atomically(const fs::Path& target, std::string_view bytes) {
    const fs::Path folder = target.parent_path();
    if (!folder.empty()) {
        if (auto made = fs::create_dirs(folder); !made)
            return made;
    }
    fs::Path temp = target;
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_error();
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0)
        written = last_error();
    if (::close(fd) != 0 && written)
        written = last_error();
    if (!written)
        return written;
    if (auto renamed = fs::rename_replace(temp, target); !renamed)
        return renamed;
    // The rename is only durable once the folder is; a failure here leaves a complete file.
    (void)fs::sync_path(folder.empty() ? fs::Path(".") : folder);
    return {};
}

std::optional<std::string> read_whole_file(const fs::Path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void set_aside_damaged_file(const fs::Path& path, const std::string& error) {
    diagnostic_logger(kPersistTarget)
        ->warn("{} ilegível ({}); usando o padrão", path.string(), error);
    fs::Path aside = path;
    aside += ".corrompido";
    (void)fs::rename_replace(path, aside);
}

}  // namespace qvx::shell
