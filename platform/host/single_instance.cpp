#include "platform/host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs_own.hpp"

namespace qvx::host {

namespace {

constexpr char kAck[] = "ok\n";
// What a launch may send; anything longer is cut (the arguments are not read anyway).
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text(std::string_view what, int code) {
    return fmt::format("{}: {}", what, fs::os_error_text(code));
}

// A socket address for `path`. Paths longer than sun_path goes through the folder's descriptor
// under /proc, which the kernel resolves like the real path.
struct SocketAddress {
    sockaddr_un addr{};
    int dir_fd = -1;
    ~SocketAddress() {
        if (dir_fd >= 0)
            ::close(dir_fd);
    }
};

bool make_address(const std::filesystem::path& path, SocketAddress& out) {
    out.addr.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.size() >= sizeof(out.addr.sun_path)) {
        out.dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.dir_fd < 0)
            return false;
        text = fmt::format("/proc/self/fd/{}/{}", out.dir_fd, path.filename().string());
        if (text.size() >= sizeof(out.addr.sun_path))
            return false;
    }
    std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for `fd` to become readable until `deadline`.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path,
                                           const std::vector<std::string>& args,
                                           const std::string& cwd,
                                           std::chrono::milliseconds limit) {
    std::string message = cwd;
    message.push_back('\0');
    for (const auto& a : args) {
        message += a;
        message.push_back('\0');
    }
    if (message.size() > kMaxMessage)
        message.resize(kMaxMessage);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last_error = "no answer";
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(errno_text("socket", errno));
        SocketAddress address;
        if (!make_address(socket_path, address)) {
            ::close(fd);
            return std::unexpected(
                fmt::format("the path {} is too long for a socket", socket_path.string()));
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), sizeof(address.addr)) ==
            0) {
            // The running instance reads the whole message up to our shutdown, then answers.
            bool ok = write_all(fd, message.data(), message.size()) && ::shutdown(fd, SHUT_WR) == 0;
            char reply[sizeof(kAck)] = {};
            if (ok && wait_readable(fd, deadline)) {
                const ssize_t n = ::recv(fd, reply, sizeof(reply) - 1, 0);
                ::close(fd);
                if (n > 0 && std::string_view(reply, static_cast<std::size_t>(n)) == kAck)
                    return {};
                return std::unexpected(std::string("the running instance refused the launch"));
            }
            ::close(fd);
            return std::unexpected(std::string("the running instance did not answer"));
        }
        last_error = errno_text("connect", errno);
        ::close(fd);
        // The lock holder is starting up and not listening yet: try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(
        fmt::format("another instance holds the lock but cannot be reached ({})", last_error));
}

}  // namespace

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0)
        wake_fds_[0] = wake_fds_[1] = -1;
}

InstanceGuard::~InstanceGuard() {
    if (listener_.joinable()) {
        if (wake_fds_[1] >= 0) {
            const char c = 'x';
            [[maybe_unused]] auto n = ::write(wake_fds_[1], &c, 1);
        }
        listener_.join();
    }
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    for (int fd : wake_fds_)
        if (fd >= 0)
            ::close(fd);
    ::close(lock_fd_);  // releases the lock
}

void InstanceGuard::listen(std::function<void()> on_launch) {
    on_launch_ = std::move(on_launch);
    listener_ = std::thread([this] { serve(); });
}

void InstanceGuard::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        const int r = ::poll(fds, wake_fds_[0] >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Only the same user may hand over (the folder is private already; this is a second
        // lock on the door).
        ucred cred{};
        socklen_t len = sizeof(cred);
        const bool same_user =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        if (same_user) {
            // The arguments and the working directory are read and dropped unread.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            std::size_t total = 0;
            char buffer[4096];
            while (total < kMaxMessage && wait_readable(fd, deadline)) {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                total += static_cast<std::size_t>(n);
            }
            if (on_launch_)
                on_launch_();
            write_all(fd, kAck, sizeof(kAck) - 1);
        }
        ::close(fd);
    }
}

namespace {

// What open_own_file says of something other than our lock file at the name.
bool is_squatter_error(int code) {
    return code == ELOOP || code == EISDIR || code == EINVAL || code == EMLINK;
}

// Empties the socket's name: an old socket is removed, anything else is renamed to
// "<name>.corrompido" (replacing an earlier one of that name when it can).
std::expected<void, std::string> clear_socket_name(const std::filesystem::path& socket_path) {
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(
            errno_text(fmt::format("cannot read {}", socket_path.string()), errno));
    }
    if (S_ISSOCK(st.st_mode)) {
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(
                errno_text(fmt::format("cannot remove {}", socket_path.string()), errno));
        return {};
    }
    auto aside = socket_path;
    aside += ".corrompido";
    auto moved = fs::rename_replace(socket_path, aside);
    if (!moved)
        return std::unexpected(errno_text(
            fmt::format("cannot set aside {} (it is not a socket)", socket_path.string()),
            moved.error().code));
    return {};
}

}  // namespace

std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
    const std::string& cwd, std::chrono::milliseconds limit) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
        ::chmod(dir.c_str(), 0700);
    }
    const auto lock_path = dir / (name + ".lock");
    const auto socket_path = dir / (name + ".sock");

    // A link, FIFO, folder or hard link at the lock's name is never followed or waited on: it
    // is set aside as "<name>.lock.corrompido", as a damaged settings file is, and start-up
    // goes on with a lock file of our own.
    auto lock_file = fs::open_own_file(lock_path, fs::OwnAccess::read_write, /*create=*/true, 0600);
    if (!lock_file && is_squatter_error(lock_file.error().code)) {
        auto aside = lock_path;
        aside += ".corrompido";
        if (fs::rename_replace(lock_path, aside))
            lock_file =
                fs::open_own_file(lock_path, fs::OwnAccess::read_write, /*create=*/true, 0600);
    }
    if (!lock_file)
        return std::unexpected(
            errno_text(fmt::format("cannot open {}", lock_path.string()), lock_file.error().code));
    const int lock_fd = lock_file->release();
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(lock_fd);
        if (code != EWOULDBLOCK)
            return std::unexpected(
                errno_text(fmt::format("cannot lock {}", lock_path.string()), code));
        auto handed = hand_over(socket_path, args, cwd, limit);
        if (!handed)
            return std::unexpected(handed.error());
        return InstanceClaim{HandedOver{}};
    }

    // We hold the lock, so a socket left here belongs to an instance that has ended. Anything
    // else at its name (a folder, a FIFO, a file, a link) is set aside as the lock's squatter
    // is, so that it cannot stop start-up.
    if (auto aside = clear_socket_name(socket_path); !aside) {
        ::close(lock_fd);
        return std::unexpected(aside.error());
    }
    const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) {
        const int code = errno;
        ::close(lock_fd);
        return std::unexpected(errno_text("socket", code));
    }
    SocketAddress address;
    if (!make_address(socket_path, address) ||
        ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address.addr), sizeof(address.addr)) !=
            0 ||
        ::listen(listen_fd, 16) != 0) {
        const int code = errno;
        ::close(listen_fd);
        ::close(lock_fd);
        return std::unexpected(
            errno_text(fmt::format("cannot listen on {}", socket_path.string()), code));
    }
    // The socket was just made by bind; a link put in its place meanwhile is not followed.
    ::fchmodat(AT_FDCWD, socket_path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    return InstanceClaim{std::make_unique<InstanceGuard>(lock_fd, listen_fd, socket_path)};
}

}  // namespace qvx::host
