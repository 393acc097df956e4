/*
 * Finishes files that were downloaded under a replacement name by putting them over the file they
 * replace. `finish_replacement` handles one landed file, and `finish_leftover_replacements` finds
 * those still lying in a folder and passes each through it. The name prefix alone tells such files
 * apart, so no other record is needed.
 */
#include "app/download/replacements.hpp"

#include <string>
#include <system_error>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fs.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::download {

bool is_replacement_name(std::string_view name) {
    // Strictly longer than the prefix, since the bare prefix leaves no name to give the file.
    return name.size() > kReplacePrefix.size() && name.starts_with(kReplacePrefix);
}

std::filesystem::path replacement_beside(const std::filesystem::path& path) {
    return path.parent_path() / replacement_temporary_name(path.filename().string());
}

FinishedReplacement finish_replacement(const std::filesystem::path& landed) {
    FinishedReplacement out;
    const std::string name = landed.filename().string();
    if (!is_replacement_name(name)) {
        out.path = landed;
        out.named = true;
        return out;
    }
    const std::filesystem::path folder = landed.parent_path();
    // Only this one name is handed over, so other replacements waiting in the folder are left
    // alone.
    ReplacementResult replaced = recover_replacements(folder, {name});
    out.errors = std::move(replaced.errors);
    if (replaced.names.empty()) {
        return out;  // gone: nothing of it is left to name
    }
    out.path = folder / replaced.names.front();
    // A returned name that still has the prefix means the file exists but did not reach its final
    // name: `path` is set and `named` stays false.
    out.named = !is_replacement_name(replaced.names.front());
    return out;
}

std::size_t finish_leftover_replacements(const std::filesystem::path& folder,
                                         const std::filesystem::path& shown) {
    // Names are gathered before any is finished, because finishing renames files in the very
    // folder being listed.
    std::vector<std::string> names;
    std::error_code ec;
    // A listing error ends the loop quietly, and the names found so far are still finished; a
    // folder that cannot be opened gives 0.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_replacement_name(name))
            continue;
        // A link or anything but a plain file at our name is not our work.
        const auto st = fs::stat(it->path(), false);
        if (st && st->type == fs::FileType::regular)
            names.push_back(name);
    }
    std::size_t finished = 0;
    const auto log = shell::diagnostic_logger(shell::kActivityTarget);
    for (const std::string& name : names) {
        const FinishedReplacement done = finish_replacement(folder / name);
        // `shown` changes only the folder written in the log; the work is done in `folder`.
        const std::string where =
            unicode::lossy_utf8(((shown.empty() ? folder : shown) / name).string());
        if (done.named) {
            ++finished;
            log->info("substituição interrompida concluída: {} -> {}", where,
                      unicode::lossy_utf8(done.path.filename().string()));
        }
        // Problems are logged even for a replacement that was finished and counted.
        for (const Issue& issue : done.errors)
            log->warn("substituição interrompida: {}: {}", where, issue_message(issue, false));
    }
    return finished;
}

}  // namespace qvx::download
