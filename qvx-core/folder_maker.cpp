#include "qvx-core/folder_maker.hpp"

#include <cerrno>

#include "platform/fs_beneath.hpp"
#include "qvx-core/names.hpp"

namespace qvx {

fs::Result<void> FolderMaker::make_parent_of(std::string_view relative) {
    const std::string_view dir = folder_part(relative);
    if (dir.empty())
        return {};
    return make_folder(dir);
}

fs::Result<void> FolderMaker::make_folder(std::string_view relative) {
    const std::string key(relative);
    if (const auto it = checked_.find(key); it != checked_.end())
        return it->second;
    fs::Result<void> result;
    if (auto opened = fs::open_dir_beneath(folder_, relative, true, &created_); !opened)
        result = std::unexpected(opened.error());
    checked_.emplace(key, result);
    return result;
}

std::string_view folder_part(std::string_view relative) {
    const auto slash = relative.rfind('/');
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

Issue folder_issue(OpKind op, std::string_view name, std::string_view relative_folder,
                   const fs::OsError& error) {
    if (error.code == ELOOP)
        return Issue{issue::FolderIsLink{std::string(relative_folder)}, std::string(name), op};
    return op_error(op, name, error);
}

void remove_created_folders(const std::filesystem::path& folder,
                            const std::vector<std::string>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        (void)fs::remove_dir(join_relative_path(folder, *it));
}

}  // namespace qvx
