/*
 * Answers whether a name is held from a cached listing of its folder, and asks the file system
 * directly only where that listing cannot settle it.
 */
#include "qvx-core/undo_names.hpp"

#include "platform/fs_at.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

const UndoNames::Listing& UndoNames::listing(std::string_view folder, std::string_view relative) {
    const std::string key(folder);
    if (auto it = listings_.find(key); it != listings_.end())
        return it->second;
    Listing out;
    if (auto at = folders_.entry(relative)) {
        if (auto entries = fs::list_dir(fs::path_through(at->dir))) {
            out.listed = true;
            out.exact.reserve(entries->size());
            for (auto& e : *entries) {
                // Folded first, because the next line moves the name out of the entry.
                out.folded.insert(unicode::ascii_lower(e.name));
                out.exact.insert(std::move(e.name));
            }
        }
    }
    // A folder that could not be listed is kept too, so it is not tried again before `forget`.
    return listings_.emplace(key, std::move(out)).first->second;
}

bool UndoNames::present(std::string_view relative) {
    const std::string_view folder = folder_part(relative);
    const std::string_view name = folder.empty() ? relative : relative.substr(folder.size() + 1);
    const Listing& list = listing(folder, relative);
    if (list.listed) {
        if (list.exact.contains(std::string(name)))
            return true;
        if (!list.folded.contains(unicode::ascii_lower(name)))
            return false;
    }
    // Reached when the folder could not be listed, or when it lists `A.JPG` and the question is
    // `a.jpg`.
    auto at = folders_.entry(relative);
    return at && fs::exists_at(at->dir, at->name);
}

}  // namespace qvx
