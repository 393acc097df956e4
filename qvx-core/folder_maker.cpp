/*
 * Opens, makes and renames things below one chosen folder by way of directory handles instead of
 * full paths. Operations on a relative name go through entry, which splits off the last component
 * and gets a handle for the rest from open_folder; that is also where newly made folders are
 * recorded. The system call then works on the handle and the bare name. If the chosen folder could
 * not be opened, the constructor keeps the error and later calls that need the handle return it.
 */
#include "qvx-core/folder_maker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs_beneath.hpp"
#include "qvx-core/names.hpp"

namespace qvx {

namespace {

// Handle 7 gives /proc/self/fd/7. The path works only in this process and only while the handle
// stays open.
std::filesystem::path through_handle(int dir) {
    return std::filesystem::path("/proc/self/fd") / std::to_string(dir);
}

}  // namespace

std::filesystem::path FolderEntry::path() const {
    return through_handle(dir) / name;
}

// folder_ is declared before root_ in the class, so it is already set when its c_str() is used
// here. Swapping the two members would open an unset path.
FolderMaker::FolderMaker(std::filesystem::path folder)
    : folder_(std::move(folder)),
      root_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (root_.get() < 0)
        root_error_ = errno;
}

std::filesystem::path FolderMaker::root_path() const {
    return root_.get() < 0 ? folder_ : through_handle(root_.get());
}

fs::Result<fs::OwnedFd> FolderMaker::open_folder(std::string_view relative, bool create) {
    if (root_.get() < 0)
        return std::unexpected(fs::OsError{root_error_});
    // Folders made before a failure are recorded too, because the loop runs before the result is
    // looked at. Otherwise undo would miss them. The set keeps a folder that was removed and made
    // again from being listed twice.
    std::vector<std::string> made;
    auto opened = fs::open_dir_beneath(root_.get(), relative, create, &made);
    for (std::string& name : made)
        if (made_.insert(name).second)
            created_.push_back(std::move(name));
    return opened;
}

fs::Result<void> FolderMaker::make_parent_of(std::string_view relative) {
    const std::string_view dir = folder_part(relative);
    // A bare name succeeds here even when the chosen folder could not be opened; that error
    // appears once entry is called.
    if (dir.empty())
        return {};
    return make_folder(dir);
}

fs::Result<void> FolderMaker::make_folder(std::string_view relative) {
    // The handle is closed on return, so this does not pin the folder; a later entry opens it
    // again.
    auto opened = open_folder(relative, true);
    if (!opened)
        return std::unexpected(opened.error());
    return {};
}

fs::Result<FolderEntry> FolderMaker::entry(std::string_view relative, bool create) {
    FolderEntry out;
    const auto slash = relative.rfind('/');
    out.name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (slash == std::string_view::npos) {
        if (root_.get() < 0)
            return std::unexpected(fs::OsError{root_error_});
        // The handle is borrowed and owned stays empty, so such an entry must not outlive this
        // FolderMaker. For "2024/07/x.jpg" the code below opens "2024/07" and the entry owns that
        // handle.
        out.dir = root_.get();
        return out;
    }
    auto opened = open_folder(relative.substr(0, slash), create);
    if (!opened)
        return std::unexpected(opened.error());
    out.owned = std::move(*opened);
    out.dir = out.owned.get();
    return out;
}

FileResult FolderMaker::rename(std::string_view from, std::string_view to, bool make_folder) {
    // The source is opened first, so a missing source folder fails before any target folder is
    // made.
    auto source = entry(from);
    if (!source)
        return std::unexpected(file_error(source.error()));
    auto target = entry(to, make_folder);
    if (!target)
        return std::unexpected(file_error(target.error()));
    return rename_no_overwrite(*source, *target);
}

fs::Result<void> FolderMaker::unlink(std::string_view relative) {
    auto at = entry(relative);
    if (!at)
        return std::unexpected(at.error());
    return fs::unlink_file_at(at->dir, at->name);
}

// Failures are dropped on purpose of the call: a folder with content simply stays. The name also
// remains in created().
void FolderMaker::remove_if_empty(std::string_view relative) {
    if (auto at = entry(relative))
        (void)::unlinkat(at->dir, at->name.c_str(), AT_REMOVEDIR);
}

FileResult rename_no_overwrite(const FolderEntry& from, const FolderEntry& to) {
    if (const auto r = fs::rename_no_replace_at(from.dir, from.name, to.dir, to.name); !r) {
        // A taken name gets a fixed text, so callers can tell it by its EEXIST code while other
        // errors keep the system's.
        if (r.error().code == EEXIST)
            return std::unexpected(FileError{EEXIST, std::string(kTargetExistsText)});
        return std::unexpected(file_error(r.error()));
    }
    return {};
}

bool path_is_link(const std::filesystem::path& path) {
    const auto st = fs::stat(path, false);
    // A failed stat also gives false, so false does not prove that something exists there.
    return st && st->type == fs::FileType::symlink;
}

std::string_view folder_part(std::string_view relative) {
    const auto slash = relative.rfind('/');
    // The result points into the caller's text and is valid only as long as that text.
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

fs::Result<void> check_folder_beneath(const std::filesystem::path& folder,
                                      std::string_view relative) {
    if (relative.empty())
        return {};
    auto opened = fs::open_dir_beneath(folder, relative, false);
    if (!opened)
        return std::unexpected(opened.error());
    return {};
}

namespace {

// The outermost component of `relative` (a relative folder below the chosen folder) that is a
// symbolic link, as a relative path; `relative` itself when none is (any more).
std::string link_component(int root, std::string_view relative) {
    if (root < 0)
        return std::string(relative);
    std::size_t end = 0;
    while (end != std::string_view::npos) {
        // For "2023/01" the prefixes tried are "2023" and then "2023/01". Going from the outside
        // in matters because AT_SYMLINK_NOFOLLOW covers only the last component of a prefix.
        end = relative.find('/', end == 0 ? 0 : end + 1);
        const std::string prefix(relative.substr(0, end));
        struct stat st {};
        if (fstatat(root, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (S_ISLNK(st.st_mode))
            return prefix;
    }
    return std::string(relative);
}

}  // namespace

Issue folder_issue(const FolderMaker& folders, OpKind op, std::string_view name,
                   std::string_view relative_folder, const fs::OsError& error) {
    // The link is looked up after the failure, only to name it in the message; if it has gone by
    // then, the whole folder name is used.
    if (error.code == ELOOP)
        return Issue{issue::FolderIsLink{link_component(folders.root(), relative_folder)},
                     std::string(name), op};
    return op_error(op, name, error);
}

}  // namespace qvx
