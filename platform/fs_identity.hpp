// Whether two names are one entry of a folder. On a case-insensitive file system (FAT, exFAT)
// "IMG.JPG" and "img.jpg" are; on ext4 they are two files. Clash checks ask this instead of
// comparing names, so the file system decides. Thread-safe; one lstat per name.
#pragma once

#include "platform/fs.hpp"

namespace qvx::fs {

// True when both names exist and the file system resolves them to one entry: the same file,
// which has no other hard link (two hard links are two names that leave separately).
bool same_entry(const Path& a, const Path& b);

// True when the folder of `path` lists a name equal to its file name, letter case aside (ASCII
// letters), or cannot be listed. Asks the folder itself rather than the name: a FUSE driver of a
// case-folding card may still answer for a spelling whose file has just been renamed away.
bool listed_ignoring_case(const Path& path);

}  // namespace qvx::fs
