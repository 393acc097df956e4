// The folders an undo looks for and removes: the language-dependent copy and live-photo
// folders, and the folders a run made once they are empty.
#include "qvx-core/undo.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/fs.hpp"
#include "qvx-core/folder_maker.hpp"
#include "qvx-core/names.hpp"

namespace qvx {

std::filesystem::path find_language_folder(const std::filesystem::path& base,
                                           const FolderNamePair& names, bool english) {
    const std::string_view chosen = folder_name_in(names, english);
    for (const auto& candidate : folder_name_variants(chosen, names)) {
        const auto path = base / candidate;
        const auto st = fs::stat(path, false);
        if (st && st->type == fs::FileType::directory)
            return path;
    }
    return base / std::string(chosen);
}

namespace {

// The folders on the way to `names` (a/b/c.jpg: a/b and a), deepest first.
std::vector<std::string> folders_deepest_first(const std::vector<std::string>& names) {
    std::unordered_set<std::string> folders;
    for (const auto& name : names)
        for (auto slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    std::vector<std::string> ordered(folders.begin(), folders.end());
    const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    return ordered;
}

}  // namespace

void remove_emptied_folders(FolderMaker& folders, std::string_view base,
                            const std::vector<std::string>& names) {
    for (const auto& f : folders_deepest_first(names))
        folders.remove_if_empty(std::string(base) + "/" + f);
}

}  // namespace qvx
