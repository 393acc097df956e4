// The identity a file system carries on its own disk (an ext4 or XFS UUID, a FAT, exFAT or NTFS
// volume serial), and the one question it answers: are two folders on one disk attached twice?
// A card image on two loop devices, or a card served by two FUSE daemons, is mounted as two
// file systems that each keep their own view of it: a change made through one does not show
// through the other (neither a marker nor a rename nor a time), and whatever each writes back
// at unmount may undo the other's. What one view deletes can so take a file the other still
// shows. Only the identity written on the disk says that the two are one.
//
// The identity is read from the device or image the mount was made from (its first blocks), or,
// where that cannot be read, from udev's record of the device; the ext file systems give it
// through statfs. Where the image or device each mount reads from is known (a loop device's
// backing file, as the kernel lists it to anyone), two mounts of one are one disk twice whatever
// their identity says. Functions only, thread-safe; nothing is cached.
#pragma once

#include <optional>
#include <string>

#include "platform/volumes.hpp"

namespace qvx::fs {

// The identity written on the disk of the file system `mount` (its type's family and its UUID
// or serial, as text), or nothing when it cannot be learnt. `fd`, when given, is a file or
// folder open on that mount (asked through statfs where the file system gives it there).
std::optional<std::string> volume_identity(const volumes::MountEntry& mount, int fd = -1);

// The identity read from the first blocks of a device or image (`head`: at least its first
// 68 KiB where there are that many), or nothing when no known file system is there.
std::optional<std::string> volume_identity_in(std::string_view head);

enum class DiskPair {
    one_view,  // one file system as the kernel holds it (a bind mount of it included)
    // two file systems known not to be one disk: they carry two identities, or one of them
    // reads no disk of its own (memory, a union of folders, a network share) where its identity
    // is unknown, and the other's disk is mounted nowhere else
    two_disks,
    // two file systems, each with its own view, read from one image or device; or one reads no
    // disk of its own (a union, a cache) while the other's disk is mounted a second time, where
    // a branch of it may lie: judged as that second mount
    one_disk_twice,
    // two file systems carrying one identity, not known to be read from one image or device:
    // one disk cloned from the other, or one disk attached twice by ways not followed
    one_identity,
    // two file systems, an identity that could not be learnt (a device that cannot be read and
    // has no udev record; a FUSE driver started on a path relative to a folder it left), and
    // neither shown to read no disk
    unknown,
};

// What the open folders `a` and `b` lie on.
DiskPair disks_of(int a, int b);

}  // namespace qvx::fs
