// Whether two names are one entry of a folder. On a case-insensitive file system (FAT, exFAT)
// "IMG.JPG" and "img.jpg" are; on ext4 they are two files. Clash checks ask this instead of
// comparing names, so the file system decides. Thread-safe; one lstat per name.
#pragma once

#include "platform/fs.hpp"

namespace qvx::fs {

// True when both names exist and the file system resolves them to one entry: the same file,
// which has no other hard link (two hard links are two names that leave separately).
bool same_entry(const Path& a, const Path& b);

}  // namespace qvx::fs
