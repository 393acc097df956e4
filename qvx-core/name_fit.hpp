// Names made to fit, once, where they are planned. Every name the program forms from another
// one (the safe form of a phone's name, a "_dupN" form, a replacement's temporary) is made here,
// so that what a plan checked for clashes is exactly what a job writes: nothing downstream cuts
// or changes a planned name. A cut keeps the extension and falls between two letters (extended
// grapheme clusters), never inside an accent or an emoji. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvx {

// The longest safe name (`sanitize_file_name`), in bytes: a download's names never pass it.
inline constexpr std::size_t kMaxSafeNameBytes = 200;

// The longest name most file systems hold, in bytes: the limit of every other name we form.
inline constexpr std::size_t kLongestNameBytes = 255;

// The prefix of the name a replacing file is written under before it is put over its target.
inline constexpr std::string_view kReplacePrefix = "_qvx_replace_";

// `name` when it has at most `limit` bytes; otherwise its stem cut, cluster by cluster from the
// end, until the stem and the extension fit together. Only an extension of 1 to 16 bytes is kept
// (a longer one is cut as part of the name). A cut of a valid UTF-8 name is valid UTF-8.
std::string fit_name(std::string_view name, std::size_t limit);

// The duplicate-name form of the last component of `path` (whatever precedes its last '/'
// kept): stem + "_dup" + n + "." + extension, or stem + "_dup" + n without an extension, with
// the stem cut as much as needed for the component to fit in `limit` bytes. The mark is never
// cut; the extension goes only when it and the mark leave no room. A form that fits without a
// cut is exactly the uncut one.
std::string fitting_duplicate_name(std::string_view path, std::uint64_t n,
                                   std::size_t limit = kLongestNameBytes);

// The name a file that replaces `name` is written under first: "_qvx_replace_" + name, never
// cut, since taking the prefix off must give back the very name it replaces (a cut one would
// name another file). The caller tells whether it fits its file system; planned names of a
// download (at most kMaxSafeNameBytes) always do.
std::string replacement_temporary_name(std::string_view name);

}  // namespace qvx
