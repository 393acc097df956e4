// The lock that keeps two copies (of this instance or another) from writing into one destination
// folder at once, however each reaches it: under another spelling on a card that folds case,
// through a bind mount, or through a second mount of the card. A lock on the folder's inode does
// not hold across those (a FUSE driver gives each spelling and each mount its own inode), so the
// lock is an entry of the folder itself, ".quonderavelix-copy.lock", made new (the file system
// decides whether the name is taken, whatever path led there), holding the owner's process id and
// start time, and locked while it lives. One with no live owner is taken over: a killed copy's,
// one its card was pulled from before its owner was written (empty), one that cannot be read.
// Thread-safe functions; a `FolderLock` belongs to one job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fd_io.hpp"

namespace qvx::external {

inline constexpr std::string_view kFolderLockName = ".quonderavelix-copy.lock";

// The lock entry of one folder, removed when dropped (unless it only stands for an entry the
// same job made through another spelling of the folder).
class FolderLock {
  public:
    FolderLock(std::shared_ptr<const fs::OwnedFd> folder, fs::OwnedFd file)
        : folder_(std::move(folder)), file_(std::move(file)) {}
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // A lock that stands for an entry its job already holds: it removes nothing.
    static std::unique_ptr<FolderLock> nested() {
        return std::make_unique<FolderLock>(nullptr, fs::OwnedFd());
    }

  private:
    std::shared_ptr<const fs::OwnedFd> folder_;
    fs::OwnedFd file_;
};

enum class FolderLockError {
    busy,         // a live copy holds it
    unsupported,  // the folder takes no entry (read-only, full): the caller decides
};

// Takes the lock of the open folder `folder` without waiting, for the job `job` (a number of
// its own, written into the entry): an entry that job made already, reached through another
// spelling or mount of the folder, is its own, and answers a lock that removes nothing.
std::expected<std::unique_ptr<FolderLock>, FolderLockError> take_folder_lock(
    std::shared_ptr<const fs::OwnedFd> folder, std::uint64_t job);

// A fresh number for a job's locks.
std::uint64_t new_lock_job();

// The locks of the folders below the destination that one job writes into (a mirror's and a
// date's sub-folders), each taken at the first file written there and held until dropped, so
// that no other copy writes into one of them as its own destination, nor through a destination
// of its own above it, meanwhile. Used by the job's thread only.
class WriteFolderLocks {
  public:
    explicit WriteFolderLocks(std::uint64_t job) : job_(job) {}

    // True when the job may write into the open folder `dir`, `parent` below the destination
    // ("" is the destination itself, locked at the start). False while another copy holds it.
    bool take(const std::string& parent, const std::shared_ptr<const fs::OwnedFd>& dir);

  private:
    std::uint64_t job_;
    std::map<std::string, std::unique_ptr<FolderLock>> held_;
};

// The answer for a folder another copy is writing into now.
std::string folder_busy_text();

// The process id the lock entry of the open folder `dir` names; empty when none can be read.
std::string folder_lock_owner(int dir);

// True when a live copy holds the lock of the folder at `folder` (nothing is written).
bool folder_locked(const std::filesystem::path& folder);

}  // namespace qvx::external
