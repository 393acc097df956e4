// Proof that two names are two files, before one of them is deleted because the other holds the
// same bytes. Inode numbers and paths do not prove it: FUSE drivers of FAT and exFAT give each
// spelling of one file its own inode number, and a second mount (a bind mount, a share mounted
// twice) gives one file a second path, so "another inode at another path" can still be the very
// file about to be deleted. What does prove it is the file system's own answer: a marker made in
// one folder that cannot be found in the other shows two folders, and two folders hold two
// entries (a hard link is a second entry, which a deletion leaves standing). Not through a
// union mount, though: a marker made through one lands in its own writable layer, so a union
// over a folder looks like another folder; callers ask the mount table (fs_places.hpp) first.
//
// A marker is an empty file named ".quonderavelix-<8 hex digits>.part" (the form of our crash
// leftovers, so one a kill leaves behind is swept by the next job in that folder), created new,
// locked while it exists, and deleted at once. Functions only, thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace qvx::fs {

enum class Proof {
    distinct,  // proved: two folders (or two files)
    same,      // proved: one folder (or one file)
    unknown,   // the file system did not let it be shown (`code` says why, when it told)
};

struct ProofResult {
    Proof proof = Proof::unknown;
    int code = 0;  // errno of the step that failed, for `unknown`
};

// Whether the open folders `a` and `b` are two folders: a marker made in `a` must be found
// through `a` and not through `b`; found through both, they are one folder. Where `a` takes no
// marker (full, read-only), the marker is made in `b` and looked for in `a`.
ProofResult prove_distinct_folders(int a, int b);

// Whether deleting `gone` (one name) in the open folder `gone_dir` leaves the file `keep` in the
// open folder `keep_dir` standing. `distinct` when the folders are proved two, or when they are
// one folder that lists both names exactly (two entries); `same` when they are one folder and
// the names are one byte for byte; `unknown` otherwise (one folder, and the file system may be
// resolving one name to the other's entry, as a card that folds case does).
ProofResult prove_other_file(int keep_dir, const std::string& keep, int gone_dir,
                             const std::string& gone);

// `prove_other_file` for two paths, each folder opened as its path names it (links followed);
// true only for `distinct`.
bool proved_other_file(const Path& keep, const Path& gone);

// Whether the folder `inner` (which need not exist yet: its nearest existing ancestor stands for
// it) is the folder `outer` or lies below it, as the file system sees it: a marker made in
// `inner` is looked for in `outer` and in the folders below `outer` that the last names of
// `inner`'s path name. Nothing is written into `outer` unless `inner` is in it. `same` when
// found (inside, or the folder itself), `distinct` when found nowhere, `unknown` when no marker
// could be made in `inner` or `outer` cannot be opened. The folders `below` (relative to
// `outer`) are looked in too: a union mount at `inner` that writes into one of them puts the
// marker there.
ProofResult prove_within(const Path& inner, const Path& outer, const std::vector<Path>& below = {});

// Whether the open folder `dir` is one of `folders` (each looked at, never written): `same` when
// one of them is that folder by its numbers, or when a marker made in `dir` shows in one of them;
// `distinct` when it shows in none; `unknown` when no marker could be made in `dir`.
ProofResult prove_among(int dir, const std::vector<Path>& folders);

}  // namespace qvx::fs
