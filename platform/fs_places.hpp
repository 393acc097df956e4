// Where a folder lies as the file systems hold it, read from the mount table: not the path a
// user typed, but the file system (its device, or the block device it was mounted from) and the
// folder inside it. A bind mount shows a folder of a file system at a second path; a union mount
// (the kernel's overlay, mergerfs, fuse-overlayfs, unionfs) shows the folders of other mounts,
// its layers, merged under its own device number. Two paths that look unrelated may so be one
// folder, or one inside the other, and a file seen through a union may be another mount's very
// file under a new inode number: on a union, numbers prove nothing.
//
// Functions only, thread-safe; the mount table is read afresh by each call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/volumes.hpp"

namespace qvx::fs {

// The mount-table line of the mount holding the existing entry `path` (a final link followed),
// or nothing when the table cannot tell.
std::optional<volumes::MountEntry> mount_holding(const Path& path);

// The mount-table line of the mount holding the open file or folder `fd`.
std::optional<volumes::MountEntry> mount_holding_fd(int fd);

// True for a union mount: the kernel's overlay and aufs, and the FUSE unions (mergerfs,
// fuse-overlayfs, unionfs-fuse, mhddfs).
bool is_union_mount(const volumes::MountEntry& mount);

// True when the file system of the open file or folder `fd` is known to keep each file's data
// with the file itself: a disk's own file system (ext4, XFS, Btrfs, FAT, exFAT, NTFS, tmpfs...,
// as the kernel names its type) or a card's FUSE driver (one serving a block device, or FAT,
// exFAT or NTFS by its type). False for everything else: the kernel's overlay (which, mounted
// with `metacopy=on`, gives a file metadata of its own while its data stays the lower file's),
// any other FUSE mount (a union of any name), network shares, and what cannot be told. A "true"
// makes nothing safe by itself; a "false" only asks for more care.
bool keeps_data_with_files(int fd);

// True for the file systems that look names up letter case aside (FAT, exFAT, their FUSE
// drivers; a block device served through FUSE is taken to be one).
bool folds_case(const volumes::MountEntry& mount);

// The folders a union merges, as the mount table or mergerfs's own control file names them, or
// else (fuse-overlayfs, unionfs-fuse) as the command line of the FUSE daemon serving that mount
// point does; empty when none says.
std::vector<Path> union_layers(const volumes::MountEntry& mount);

// True when the folder `inner` (or, when it does not exist yet, its nearest existing ancestor)
// is the folder `outer` or lies below it as the mount table shows: through a bind mount, a
// second mount of the same block device, or a layer of a union at either path, either way round.
// Paths compare letter case aside on a file system that folds case. False when nothing shows it
// (including when either cannot be resolved).
bool mounted_within(const Path& inner, const Path& outer);

}  // namespace qvx::fs
