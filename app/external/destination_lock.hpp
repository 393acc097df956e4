// The lock that keeps two copies (of this instance or another) from writing into one destination
// folder at once, however each reaches it: under another spelling on a card that folds case,
// through a bind mount, or through a second mount of the card. A lock on the folder's inode does
// not hold across those (a FUSE driver gives each spelling and each mount its own inode), so the
// lock is an entry of the folder itself, ".quonderavelix-copy.lock", made new (the file system
// decides whether the name is taken, whatever path led there), holding the owner's process id and
// start time, and locked while it lives. One a killed copy left is taken over once its owner is
// shown gone. Thread-safe functions; a `FolderLock` belongs to one job.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/fd_io.hpp"

namespace qvx::external {

inline constexpr std::string_view kFolderLockName = ".quonderavelix-copy.lock";

// The lock entry of one folder, removed when dropped.
class FolderLock {
  public:
    FolderLock(std::shared_ptr<const fs::OwnedFd> folder, fs::OwnedFd file)
        : folder_(std::move(folder)), file_(std::move(file)) {}
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    std::shared_ptr<const fs::OwnedFd> folder_;
    fs::OwnedFd file_;
};

enum class FolderLockError {
    busy,         // a live copy holds it
    unsupported,  // the folder takes no entry (read-only, full): the caller decides
};

// Takes the lock of the open folder `folder` without waiting.
std::expected<std::unique_ptr<FolderLock>, FolderLockError> take_folder_lock(
    std::shared_ptr<const fs::OwnedFd> folder);

// True when a live copy holds the lock of the folder at `folder` (nothing is written).
bool folder_locked(const std::filesystem::path& folder);

}  // namespace qvx::external
