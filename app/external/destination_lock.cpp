#include "app/external/destination_lock.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "app/shell/language.hpp"

#include "platform/fs_sync.hpp"

namespace qvx::external {

namespace {

const std::string kName(kFolderLockName);

// The start time of process `pid` (field 22 of its stat line), or empty when it is gone.
std::string start_time_of(long pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line))
        return {};
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return field;
    return {};
}

std::string own_process() {
    const long pid = static_cast<long>(::getpid());
    return fmt::format("{} {}", pid, start_time_of(pid));
}

std::string own_stamp(std::uint64_t job) {
    return fmt::format("{} {:016x}\n", own_process(), job);
}

// The owner a lock entry names: its process ("pid start-time") and the job's number, as
// `own_stamp` writes them; empty fields where the entry holds less.
struct EntryOwner {
    std::string process;
    std::string job;
};

EntryOwner entry_owner(int fd) {
    char text[96] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return {};
    std::istringstream in(std::string(text, static_cast<std::size_t>(n)));
    std::string pid;
    std::string started;
    EntryOwner owner;
    if (in >> pid >> started)
        owner.process = pid + " " + started;
    in >> owner.job;
    return owner;
}

// Whether an existing lock entry names this very process.
bool ours(int fd) {
    return entry_owner(fd).process == own_process();
}

// Whether an existing lock entry is this very job's, made through another spelling or mount of
// the folder.
bool this_jobs(int fd, std::uint64_t job) {
    const EntryOwner owner = entry_owner(fd);
    return owner.process == own_process() && owner.job == fmt::format("{:016x}", job);
}

// How long a fresh lock entry may stand empty while its copy writes its owner into it.
constexpr std::int64_t kBeingWrittenNs = 2'000'000'000;

// Whether the owner a lock entry names is alive: its process with its start time. An entry that
// names none (empty: its card was pulled before its owner reached the disk; damaged; unreadable)
// has no live owner, unless it was made a moment ago (its copy writing it this very moment).
bool owner_alive(int fd) {
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    long pid = 0;
    std::string started;
    if (n > 0) {
        std::istringstream in(std::string(text, static_cast<std::size_t>(n)));
        if (in >> pid >> started && pid > 0)
            return start_time_of(pid) == started;
    }
    struct stat st {};
    timespec now{};
    if (::fstat(fd, &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const std::int64_t age =
        (static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
        (now.tv_nsec - st.st_mtim.tv_nsec);
    return age >= 0 && age < kBeingWrittenNs && n == 0;
}

// Whether the existing lock entry of `dir` is held by a live copy. One that cannot even be
// opened (another account's, a disk that fails) proves no live owner either.
bool held(int dir) {
    fs::OwnedFd fd(::openat(dir, kName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    const auto free = fs::try_lock_exclusive(fd.get());
    if (free && !*free)
        return true;
    // This very process's entry that no lock holds is a job's that is over: one whose card was
    // taken out before it could remove it, and plugged back since.
    if (free && ours(fd.get()))
        return false;
    return owner_alive(fd.get());
}

}  // namespace

FolderLock::~FolderLock() {
    // Closed before its removal: a FUSE driver keeps a file removed while open as a hidden entry
    // of the folder until it handles the release, which may come after the job has ended. In the
    // moment between, another copy finds it unlocked with its owner alive and is told the folder
    // is busy; no other job of this process starts before this one's locks are gone.
    file_ = fs::OwnedFd();
    if (folder_)
        (void)::unlinkat(folder_->get(), kName.c_str(), 0);
}

std::uint64_t new_lock_job() {
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
        number = static_cast<std::uint64_t>(::getpid()) << 32 ^
                 static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&number));
    return number;
}

std::expected<std::unique_ptr<FolderLock>, FolderLockError> take_folder_lock(
    std::shared_ptr<const fs::OwnedFd> folder, std::uint64_t job) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Readable by every account: another one's copy must tell whether its owner lives.
        fs::OwnedFd fd(::openat(folder->get(), kName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.get() >= 0) {
            (void)fs::try_lock_exclusive(fd.get());
            const std::string stamp = own_stamp(job);
            (void)fs::write_all(fd.get(), stamp.data(), stamp.size());
            return std::make_unique<FolderLock>(std::move(folder), std::move(fd));
        }
        if (errno != EEXIST)
            return std::unexpected(FolderLockError::unsupported);
        fs::OwnedFd existing(
            ::openat(folder->get(), kName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // The same folder under another spelling or mount, already this job's.
        if (existing.get() >= 0 && this_jobs(existing.get(), job))
            return FolderLock::nested();
        if (held(folder->get()))
            return std::unexpected(FolderLockError::busy);
        // A killed copy's: taken over (of two that try at once, one makes it anew).
        (void)::unlinkat(folder->get(), kName.c_str(), 0);
    }
    return std::unexpected(FolderLockError::busy);
}

std::string folder_lock_owner(int dir) {
    const fs::OwnedFd fd(
        ::openat(dir, kName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return {};
    const std::string process = entry_owner(fd.get()).process;
    return process.substr(0, process.find(' '));
}

bool folder_locked(const std::filesystem::path& folder) {
    fs::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && held(dir.get());
}

}  // namespace qvx::external

namespace qvx::external {

bool WriteFolderLocks::take(const std::string& parent,
                            const std::shared_ptr<const fs::OwnedFd>& dir) {
    if (parent.empty() || held_.contains(parent))
        return true;
    auto lock = take_folder_lock(dir, job_);
    if (!lock && lock.error() == FolderLockError::busy)
        return false;
    // A folder that takes no entry (read-only) takes no copy either: the copy says why.
    held_.emplace(parent, lock ? std::move(*lock) : nullptr);
    return true;
}

std::string folder_busy_text() {
    return shell::pick("outra cópia está gravando nesta pasta agora",
                       "another copy is writing into this folder now");
}

}  // namespace qvx::external
