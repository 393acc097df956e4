// Whether two names are one entry of a folder. On a case-insensitive file system (FAT, exFAT)
// "IMG.JPG" and "img.jpg" are; on ext4 they are two files. Clash checks ask this instead of
// comparing names, so the file system decides: never a folding table of ours (exFAT folds by the
// up-case table on the card, network shares and case-folding ext4 folders by rules of their own),
// and never inode numbers alone (FUSE drivers of FAT and exFAT give the two spellings of one file
// two numbers). Thread-safe.
#pragma once

#include <string>

#include "platform/fs.hpp"

namespace qvx::fs {

// True when both names exist and the file system resolves them to one entry: the same file,
// which has no other hard link (two hard links are two names that leave separately).
bool same_entry(const Path& a, const Path& b);

// The same for two names in the open folder `dir` (AT_FDCWD: paths of one folder). When the two
// carry different inode numbers, `a` is the name the folder lists exactly and `b` a name it does
// not list but that resolves: the file system chose an entry for `b`, and whether that entry is
// `a` is asked of the file system itself, by stepping `a` aside under a unique name for a moment
// and seeing whether `b` still opens. A kill in that moment leaves the file under
// ".tmp_rename_<a>", which the next folder open gives back.
bool same_entry_at(int dir, const std::string& a, const std::string& b);

// True while `path` resolves to an entry when opened, so that the file system's driver is asked
// rather than the kernel's cache of names (which may still hold a FUSE driver's spelling whose
// file has just been renamed away); only "no such entry" is false.
bool name_resolves(const Path& path);

// True when the folder of `path` lists a name equal to its file name, letter case aside (ASCII
// letters), or cannot be listed. Asks the folder itself rather than the name: a FUSE driver of a
// case-folding card may still answer for a spelling whose file has just been renamed away.
bool listed_ignoring_case(const Path& path);

namespace detail {
// `same_entry_at` for two names with different inode numbers, `b` then moved onto `a`'s entry
// when `move_to_b` is set and it is the same entry (the case-only rename); true when they are
// one entry (and, with `move_to_b`, the entry now carries the name `b`).
bool resolve_same_entry_at(int dir, const std::string& a, const std::string& b, bool move_to_b);
}  // namespace detail

}  // namespace qvx::fs
