#include "app/external/file_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "platform/fs.hpp"

namespace qvx::external {

namespace {

constexpr int kTemporaryNameTries = 16;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kNotRegularText = "não é um arquivo comum";
constexpr std::string_view kCancelledText = "cancelado";

TransferError os_failure(int code) {
    return TransferError{false, fs::os_error_text(code)};
}

// Closes a descriptor when dropped.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Closes now, reporting the error close gives (a late write failure on some file systems).
    int close_checked() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// A fresh number per temporary name, different across calls and processes.
std::uint32_t next_name_number() {
    static std::atomic<std::uint32_t> counter{0};
    const auto ticks =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint32_t seed = static_cast<std::uint32_t>(ticks ^ (ticks >> 32)) ^
                               (static_cast<std::uint32_t>(::getpid()) << 16);
    return seed + 0x9E3779B9u * counter.fetch_add(1);
}

bool write_all(int fd, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TemporaryCopy::TemporaryCopy(TemporaryCopy&& other) noexcept
    : path_(std::move(other.path_)), bytes_(other.bytes_) {
    other.path_.clear();
}

TemporaryCopy::~TemporaryCopy() {
    if (!path_.empty())
        (void)fs::unlink_file(path_);
}

std::string temporary_copy_name(std::string_view name, std::uint32_t number) {
    const std::string suffix = fmt::format(".quonderavelix-{:08x}.part", number);
    // A long name would make the temporary's name too long for the file system.
    if (1 + name.size() + suffix.size() > kMaxNameBytes)
        return suffix;
    return fmt::format(".{}{}", name, suffix);
}

std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk) {
    // Non-blocking open so that a pipe put in a file's place cannot hang the job.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0)
        return std::unexpected(os_failure(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return std::unexpected(os_failure(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(TransferError{false, std::string(kNotRegularText)});
    (void)::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    if (fs::exists_no_follow(target))
        return std::unexpected(os_failure(EEXIST));

    const std::filesystem::path folder = target.parent_path();
    const std::string name = target.filename().string();
    int fd = -1;
    std::filesystem::path temp;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        temp = folder / temporary_copy_name(name, next_name_number());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
        return std::unexpected(os_failure(errno));
    Fd out(fd);
    TemporaryCopy copy(temp, 0);  // deleted on every failure below

    std::vector<char> buffer(kCopyChunkBytes);
    std::uint64_t copied = 0;
    for (;;) {
        if (cancel && cancel->load())
            return std::unexpected(TransferError{true, std::string(kCancelledText)});
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(os_failure(errno));
        }
        if (n == 0)
            break;
        int error = 0;
        if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), error))
            return std::unexpected(os_failure(error));
        copied += static_cast<std::uint64_t>(n);
        if (after_chunk)
            after_chunk(copied);
    }

    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out.get(), times);  // a copy with the wrong time is still a good copy
    if (::fsync(out.get()) != 0)
        return std::unexpected(os_failure(errno));
    if (const int error = out.close_checked(); error != 0)
        return std::unexpected(os_failure(error));
    TemporaryCopy done(copy.path(), copied);
    copy.release();
    return done;
}

std::expected<Durability, TransferError> publish_file(TemporaryCopy& copy,
                                                      const std::filesystem::path& target) {
    if (auto r = fs::rename_no_replace(copy.path(), target); !r)
        return std::unexpected(os_failure(r.error().code));
    copy.release();
    return sync_folder(target.parent_path()) ? Durability::durable : Durability::unknown;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool sync_folder(const std::filesystem::path& folder) {
    const auto r = fs::sync_path(folder.empty() ? std::filesystem::path(".") : folder);
    return r || r.error().code == EINVAL || r.error().code == ENOTSUP;
}

}  // namespace qvx::external
