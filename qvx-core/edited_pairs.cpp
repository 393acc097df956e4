/*
 * Renames files one at a time to typed names, checking each name and both paths first. A pair that
 * fails a check or the rename adds one issue, and the loop goes on. The disk is read anew for each
 * pair, so a later pair may use a name an earlier one gave up.
 */
#include "qvx-core/edited_pairs.hpp"

#include "platform/fs.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/rename_log.hpp"
#include "qvx-core/sanitize.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// The caller must pass a non-empty name, since `name.back()` reads its last byte. The loop goes by
// whole code points, so the UTF-8 bytes C2 85 are seen as U+0085 and refused.
bool is_valid_windows_name(std::string_view name) {
    if (name == "." || name == "..")
        return false;
    for (std::size_t i = 0; i < name.size();) {
        const auto d = unicode::decode_one(name, i);
        const char32_t cp = d.cp;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return false;
        if (is_forbidden_in_names(cp))
            return false;
        i += d.len;
    }
    if (name.back() == ' ' || name.back() == '.')
        return false;
    return !is_reserved_name(name);
}

}  // namespace

EditedPairsResult apply_edited_pairs(const std::filesystem::path& folder,
                                     const std::vector<RenamePair>& pairs,
                                     const std::filesystem::path& log_path) {
    EditedPairsResult out;
    std::string lines;
    for (const auto& pair : pairs) {
        const std::string_view name = unicode::trim_white_space(pair.new_name);
        if (name.empty())
            continue;
        // The typed name replaces only what follows the last slash: "sub/c.jpg" with "d.jpg" gives
        // "sub/d.jpg".
        const auto slash = pair.old_name.rfind('/');
        const std::string_view old_file = slash == std::string::npos
                                              ? std::string_view(pair.old_name)
                                              : std::string_view(pair.old_name).substr(slash + 1);
        if (name == old_file)
            continue;
        if (!is_valid_windows_name(name)) {
            out.errors.push_back({issue::InvalidWindowsName{}, pair.old_name, OpKind::rename});
            continue;
        }
        std::string target = slash == std::string::npos
                                 ? std::string(name)
                                 : pair.old_name.substr(0, slash + 1) + std::string(name);
        const auto source_path = join_relative_path(folder, pair.old_name);
        if (!fs::stat(source_path, false)) {
            out.errors.push_back({issue::FileGone{}, pair.old_name, OpKind::rename});
            continue;
        }
        const auto target_path = join_relative_path(folder, target);
        // This gives the taken name its own message; `rename_no_overwrite` still covers a file
        // that appears between this look and the rename.
        if (fs::stat(target_path, false)) {
            out.errors.push_back({issue::AlreadyExists{target}, pair.old_name, OpKind::rename});
            continue;
        }
        if (const auto r = rename_no_overwrite(source_path, target_path); !r) {
            out.errors.push_back(op_error(OpKind::rename, pair.old_name, r.error()));
            continue;
        }
        // The line is built before `target` is moved from, and only after the rename worked, so a
        // failed pair never reaches the log.
        lines += log_line("rename", pair.old_name, target);
        out.renamed.push_back({pair.old_name, std::move(target)});
    }
    append_log(log_path, lines);
    return out;
}

}  // namespace qvx
