// Replacements of existing files ("keep the incoming file") in a download's destination. The
// incoming file lands as "_qvx_replace_" + name beside the file it replaces and is put over it
// within its own batch, before that folder is flushed: the device's copy may be deleted only once
// its photo has its final name, and deletions go batch by batch.
//
// A kill between the landing and the replacing rename leaves the "_qvx_replace_" file. It is
// always whole and on the disk (only a temporary made durable is ever renamed to it, never a
// partial one), so finishing it is what the user asked for: the next download into that folder
// (and the next start, for the last destination) puts it over the file it replaces.
//
// Functions only; any thread. The caller makes sure no job of ours writes into the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "qvx-core/op_error.hpp"

namespace qvx::download {

// True when `name` is "_qvx_replace_" followed by a name.
bool is_replacement_name(std::string_view name);

// Where the file that replaces `path` lands before it is put over it.
std::filesystem::path replacement_beside(const std::filesystem::path& path);

struct FinishedReplacement {
    std::filesystem::path path;  // where the file is now (its final name, a "_dupN" one, or
                                 // still its "_qvx_replace_" name when nothing else worked);
                                 // empty when it is gone
    std::vector<Issue> errors;   // `OpKind::replace`, named after the target
    // False when the file is still under its "_qvx_replace_" name (or gone): not yet a photo
    // under a name of its own, so the device's copy must stay.
    bool named = false;
};

// Puts the file that landed at `landed` ("_qvx_replace_" + name) over `name` in the same folder
// (`recover_replacements`); any other name is already final.
FinishedReplacement finish_replacement(const std::filesystem::path& landed);

// Finishes every replacement an interrupted job left directly inside `folder`: regular files
// (links are never followed nor moved) named "_qvx_replace_" + name. Each is logged to the
// diagnostic log (under `shown`, the folder's own path, when `folder` is another way to it);
// returns how many were finished under some name of their own. A folder that cannot be listed
// finishes nothing.
std::size_t finish_leftover_replacements(const std::filesystem::path& folder,
                                         const std::filesystem::path& shown = {});

}  // namespace qvx::download
