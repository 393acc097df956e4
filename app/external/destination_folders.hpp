// The folders a job writes into below its destination, each opened once relative to the
// destination without following a link at any component (made with mkdirat when missing), and
// then used only through its handle: a folder swapped for a link by another program after it was
// opened cannot send the job's files anywhere else, and a link that was already at a folder name
// the job creates or enters stops the files that would go through it. The destination itself is
// the user's choice and may be reached through a link.
//
// Handles are shared: a copy waiting to be published keeps its folder's handle with it. A plain
// value used by one job's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/fd_io.hpp"

namespace qvx::external {

// An open folder of the destination.
using FolderHandle = std::shared_ptr<const fs::OwnedFd>;

// Why a folder could not be opened: the errno, and when a link stood at one of its components,
// that component's own relative path ("2023" for "2023/01" when "2023" is the link).
struct FolderFailure {
    int code = 0;
    std::string link;
};

// The text of a failure, in the interface's language: a link is named as the folder that is
// the link, a full disk as such (also where its driver refused the folder with another word);
// any other failure is the system's message.
std::string folder_failure_text(const FolderFailure& failure);

class DestinationFolders {
  public:
    // Opens `destination` itself, links followed.
    static std::expected<DestinationFolders, int> open(const std::filesystem::path& destination);

    // The folder `relative` below the destination ("" for the destination itself), made with
    // any missing parent when `create`. Its parents' handles are kept, so a run of files in one
    // folder costs one walk.
    std::expected<FolderHandle, FolderFailure> folder(std::string_view relative, bool create);

    // Drops the kept handle of `relative` and of every folder below it (one removed meanwhile
    // is made again by the next call).
    void forget(std::string_view relative);

    const FolderHandle& root() const { return root_; }

    // Calls `work` with a path that reaches each folder of `relative` that exists (entered
    // from the destination, never through a link), for path-based work inside that very
    // folder; folders that are missing or cannot be entered so are left out.
    void each_existing(const std::set<std::string>& relative,
                       const std::function<void(const std::filesystem::path&)>& work);

  private:
    explicit DestinationFolders(FolderHandle root) : root_(std::move(root)) {}

    FolderHandle root_;
    std::map<std::string, FolderHandle, std::less<>> open_;  // relative folder -> handle
};

}  // namespace qvx::external
