#include "qvx-core/finalize.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <unordered_set>

#include "platform/fs.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/undo.hpp"

namespace qvx {

namespace {

fs::Result<void> make_parent(const std::filesystem::path& path) {
    return fs::create_dirs(path.parent_path());
}

// The copy must survive a crash before its original may go: its data and its folder entry are
// flushed first (each folder once).
class CopyDurability {
  public:
    fs::Result<void> ensure(const std::filesystem::path& copy) {
        if (auto r = fs::sync_path(copy); !r)
            return r;
        const auto dir = copy.parent_path();
        if (synced_dirs_.contains(dir.native()))
            return {};
        if (auto r = fs::sync_path(dir); !r && r.error().code != EINVAL)
            return r;
        synced_dirs_.insert(dir.native());
        return {};
    }

  private:
    std::unordered_set<std::string> synced_dirs_;
};

}  // namespace

FinalizeResult finalize_copy(const std::filesystem::path& folder,
                             const std::vector<RenamePair>& copied_pairs,
                             const std::vector<std::string>& junk,
                             const std::filesystem::path& log_path,
                             const NameSet& kept_heic_originals, bool english,
                             const RenameStamp& stamp) {
    FinalizeResult result;
    std::string lines;
    const auto copy_folder = find_language_folder(folder, kCopyFolderNames, english);
    const std::string copy_name = copy_folder.filename().string();

    std::vector<const RenamePair*> kept;
    std::vector<std::string> promotion;
    for (const auto& pair : copied_pairs) {
        if (kept_heic_originals.contains(pair.old_name)) {
            kept.push_back(&pair);
            promotion.push_back(pair.new_name);
        }
    }

    // Originals go only when their copy checks out.
    CopyDurability durability;
    for (const auto& pair : copied_pairs) {
        if (kept_heic_originals.contains(pair.old_name))
            continue;
        const auto copy = join_relative_path(copy_folder, pair.new_name);
        const auto original = join_relative_path(folder, pair.old_name);
        const auto copy_stat = fs::stat(copy, true);
        if (!copy_stat) {
            result.errors.push_back({issue::CopyNotFound{}, pair.old_name, OpKind::deleteSource});
            continue;
        }
        if (extension_lower(pair.old_name) == extension_lower(pair.new_name)) {
            const auto original_stat = fs::stat(original, true);
            if (original_stat && original_stat->size != copy_stat->size) {
                result.errors.push_back(
                    {issue::CopySizeDiffers{}, pair.old_name, OpKind::deleteSource});
                continue;
            }
        }
        if (auto r = durability.ensure(copy); !r) {
            result.errors.push_back(op_error(OpKind::deleteSource, pair.old_name, r.error()));
            continue;
        }
        if (auto r = fs::unlink_file(original); !r) {
            result.errors.push_back(op_error(OpKind::deleteSource, pair.old_name, r.error()));
            continue;
        }
        ++result.deleted_originals;
        lines += log_line("delete", pair.old_name, std::nullopt);
        promotion.push_back(pair.new_name);
    }

    // Companions set aside, always into the current language's folder.
    for (const auto& entry : junk) {
        const std::string target = live_photo_original_target(entry, english);
        const auto target_path = join_relative_path(folder, target);
        if (auto r = make_parent(target_path); !r) {
            result.errors.push_back(op_error(OpKind::move, entry, r.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(join_relative_path(folder, entry), target_path); !r) {
            result.errors.push_back(op_error(OpKind::move, entry, r.error()));
            continue;
        }
        ++result.moved;
        result.moved_names.push_back(entry);
        lines += log_line("move", entry, target);
    }

    // The copies move into the folder under their new names.
    for (const auto& name : promotion) {
        const auto dest = join_relative_path(folder, name);
        if (fs::exists_no_follow(dest)) {
            result.errors.push_back({issue::ExistsInFolder{}, name, OpKind::promote});
            continue;
        }
        if (auto r = make_parent(dest); !r) {
            result.errors.push_back(op_error(OpKind::promote, name, r.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(join_relative_path(copy_folder, name), dest); !r) {
            result.errors.push_back(op_error(OpKind::promote, name, r.error()));
            continue;
        }
        ++result.promoted;
        lines += log_line("promote", copy_name + "/" + name, name);
    }

    // Kept HEIC originals take their JPEG's name with their own extension.
    const NameSet reserved(promotion.begin(), promotion.end());
    for (const RenamePair* pair : kept) {
        const auto dot = find_extension(pair->new_name);
        const std::string_view stem = dot ? std::string_view(pair->new_name).substr(0, *dot)
                                          : std::string_view(pair->new_name);
        const std::string first = fmt::format("{}.{}", stem, extension_lower(pair->old_name));
        const std::string chosen =
            is_name_taken(reserved, folder, first)
                ? first_free_duplicate(first,
                                       [&](const std::string& candidate) {
                                           return is_name_taken(reserved, folder, candidate);
                                       })
                : first;
        const auto target = join_relative_path(folder, chosen);
        if (auto r = make_parent(target); !r) {
            result.errors.push_back(op_error(OpKind::rename, pair->old_name, r.error()));
            continue;
        }
        if (auto r = rename_no_overwrite(join_relative_path(folder, pair->old_name), target); !r) {
            result.errors.push_back(op_error(OpKind::rename, pair->old_name, r.error()));
            continue;
        }
        stamp.write_renamed_stamp(target);
        ++result.promoted;
        lines += log_line("rename", pair->old_name, chosen);
    }

    remove_emptied_folders(copy_folder, promotion);
    remove_folder_if_empty(copy_folder);
    append_log(log_path, lines);
    return result;
}

}  // namespace qvx
