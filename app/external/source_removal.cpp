#include "app/external/source_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "app/download/destination_problem.hpp"
#include "app/external/copy_plan.hpp"
#include "app/external/destination_folders.hpp"
#include "app/external/destination_lock.hpp"
#include "app/external/external_session.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_mount.hpp"
#include "platform/fs_places.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/external.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

// Every folder of the tree at `source`, itself first; links and what cannot be listed are not
// entered.
std::vector<std::filesystem::path> source_tree(const std::filesystem::path& source) {
    std::vector<std::filesystem::path> out{source};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int fd =
            ::open(out[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (i == 0 ? 0 : O_NOFOLLOW));
        if (fd < 0)
            continue;
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            ::close(fd);
            continue;
        }
        while (const dirent* e = ::readdir(listing)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..")
                continue;
            bool folder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                folder = ::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode);
            }
            if (folder)
                out.push_back(out[i] / std::string(name));
        }
        ::closedir(listing);
    }
    return out;
}

// True when a folder the copy writes into (the destination itself, each of `write_folders`, or
// the nearest of its folders that exists) shows in the source's tree.
bool writes_into_source(const std::filesystem::path& destination,
                        const std::filesystem::path& source,
                        const std::set<std::string>& write_folders) {
    auto folders = DestinationFolders::open(destination);
    if (!folders)
        return false;  // nothing exists there yet: the destination's own proof stands for it
    std::set<std::string> existing{std::string()};
    for (const std::string& folder : write_folders) {
        if (!is_safe_relative_path(folder))
            continue;
        std::string deepest;
        for (std::size_t at = 0; at <= folder.size();) {
            std::size_t slash = folder.find('/', at);
            if (slash == std::string::npos)
                slash = folder.size();
            const std::string prefix = folder.substr(0, slash);
            if (!folders->folder(prefix, false))
                break;
            deepest = prefix;
            at = slash + 1;
        }
        existing.insert(deepest);
    }
    const std::vector<std::filesystem::path> tree = source_tree(source);
    for (const std::string& folder : existing) {
        const auto dir = folders->folder(folder, false);
        if (dir && fs::prove_among((*dir)->get(), tree).proof == fs::Proof::same)
            return true;
    }
    return false;
}

}  // namespace

bool destination_within_source(const std::filesystem::path& destination,
                               const std::filesystem::path& source,
                               const std::vector<ExternalItem>& items,
                               const std::set<std::string>& write_folders) {
    // A kill during a check may have left a marker in the source (where one beside a
    // destination inside it lands, and where older versions made theirs): each check clears it.
    if (!folder_locked(source))
        (void)shell::remove_leftover_temporaries(source);
    if (relative_path_within(destination, source))
        return true;
    // A bind mount, a second mount of the card or a union's layer at either path: the mount
    // table shows it without writing anything anywhere.
    if (fs::mounted_within(destination, source))
        return true;
    // What the table cannot show (a card that folds case, reached under another spelling or a
    // second FUSE mount; a union that keeps its layers to itself) the file system shows with a
    // marker made beside the destination, where a kill's leftover is cleared first.
    for (std::filesystem::path at = destination; !at.empty(); at = at.parent_path()) {
        if (fs::exists_no_follow(at)) {
            // Not while a copy writes into it (its lock held): what looks abandoned there may be
            // that copy's, reached under another spelling where its own locks do not show.
            const fs::OwnedFd folder(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const auto free =
                folder.get() >= 0 ? fs::try_lock_exclusive(folder.get()) : fs::Result<bool>(false);
            if ((!free || *free) && !folder_locked(at))
                (void)shell::remove_leftover_temporaries(at);
            break;
        }
        if (at == at.parent_path())
            break;
    }
    std::set<std::string> folders;
    for (const ExternalItem& item : items)
        if (is_safe_relative_path(item.id) && !item_folder(item.id).empty())
            folders.emplace(item_folder(item.id));
    if (fs::prove_within(destination, source,
                         std::vector<std::filesystem::path>(folders.begin(), folders.end()))
            .proof == fs::Proof::same)
        return true;
    return writes_into_source(destination, source, write_folders);
}

shell::CmdError destination_within_source_error(const std::filesystem::path& destination,
                                                const std::filesystem::path& source) {
    if (relative_path_within(destination, source))
        return shell::destination_inside_source_error();
    return {"destinationInsideSource",
            shell::pick("A pasta de destino é a própria pasta de origem (ou fica dentro dela), "
                        "vista por outro caminho. Escolha uma pasta de destino fora da origem.",
                        "The destination folder is the source folder itself (or lies inside it), "
                        "seen through another path. Choose a destination folder outside the "
                        "source.")};
}

std::string mounted_file_text() {
    return shell::pick(
        "o arquivo é um ponto de montagem, que pode mostrar o próprio arquivo do "
        "drive",
        "the file is a mount point, which may show the drive's own file");
}

std::string one_disk_twice_text() {
    return shell::pick(
        "o destino fica no próprio disco do drive, montado uma segunda vez, e cada montagem "
        "tem a sua visão dele; desmonte uma delas e copie de novo pela outra",
        "the destination is on the drive's own disk, mounted a second time, and each mount keeps "
        "its own view of it; unmount one of them and copy again through the other");
}

std::string one_identity_text() {
    return shell::pick(
        "o disco do destino e o do drive têm a mesma identidade (por exemplo, um foi clonado do "
        "outro), e assim não dá para saber se não são um só disco montado duas vezes; dê a um "
        "deles uma identidade nova (um novo número de série do volume ou UUID, com um utilitário "
        "de discos) e copie de novo, ou apague os originais você mesmo depois de conferir as "
        "cópias",
        "the destination's disk and the drive's carry the same identity (e.g. one was cloned from "
        "the other), so it cannot be told that they are not one disk mounted twice; give one of "
        "them a new identity (a new volume serial number or UUID, with a disk utility) and copy "
        "again, or delete the originals yourself once you have checked the copies");
}

std::string unknown_identity_text() {
    return shell::pick(
        "não deu para ler a identidade do disco do drive ou do destino, e sem ela não dá para "
        "saber se os dois não são um só disco montado duas vezes; monte o drive pelo sistema (ou "
        "inicie o seu driver com o caminho completo do disco ou da imagem) e copie de novo, ou "
        "apague os originais você mesmo depois de conferir as cópias",
        "the identity of the drive's disk or of the destination's could not be read, and without "
        "it it cannot be told that the two are not one disk mounted twice; mount the drive "
        "through the system (or start its driver with the full path of the disk or image) and "
        "copy again, or delete the originals yourself once you have checked the copies");
}

std::string not_proved_text(const fs::ProofResult& proof) {
    if (proof.proof == fs::Proof::same)
        return shell::pick("a cópia é o próprio arquivo do drive, visto por outro caminho",
                           "the copy is the drive's own file, seen through another path");
    const std::string text = shell::pick("não deu para provar que a cópia é outro arquivo",
                                         "it could not be proved that the copy is another file");
    if (proof.code == 0)
        return text;
    return fmt::format("{} ({})", text, fs::os_error_text(proof.code));
}

SourceRemover::SourceFolder& SourceRemover::source_folder(const std::string& relative) {
    const auto [it, fresh] = folders_.try_emplace(relative);
    if (fresh) {
        // Links followed, as the source's own path names its files.
        const std::filesystem::path path = join_safe_relative_path(source_, relative);
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            it->second.handle = std::make_shared<const fs::OwnedFd>(fd);
        else
            it->second.code = errno;
    }
    return it->second;
}

namespace {

// True when something is mounted at the entry `name` of the open folder `dir`: a file mounted
// there (a bind mount of another file) is what the folders' proof says nothing of. A layer of a
// union shows its files under its own device number, and is no mount point for that.
bool mounted_at(int dir, const std::string& name) {
    const auto mounted = fs::is_mount_point_at(dir, name.c_str());
    return mounted && *mounted;
}

// The entry `name` of `dir` as it is now, a link at it not followed: its identity, whether it is
// a regular file and whether something is mounted there, in one question, with what a note of
// it needs (`st`); errno otherwise.
struct Seen {
    FileIdentity identity;
    bool regular = false;
    bool mounted = false;
    struct stat st {};
};

std::expected<Seen, int> look_at(int dir, const std::string& name) {
    struct statx sx {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE |
                    STATX_ATIME | STATX_MTIME,
                &sx) != 0)
        return std::unexpected(errno);
    Seen seen;
    seen.identity = FileIdentity{
        makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, sx.stx_size,
        static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec};
    seen.regular = S_ISREG(sx.stx_mode);
    seen.st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    seen.st.st_ino = sx.stx_ino;
    seen.st.st_mode = sx.stx_mode;
    seen.st.st_uid = sx.stx_uid;
    seen.st.st_gid = sx.stx_gid;
    seen.st.st_size = static_cast<off_t>(sx.stx_size);
    seen.st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec),
                       static_cast<long>(sx.stx_atime.tv_nsec)};
    seen.st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec),
                       static_cast<long>(sx.stx_mtime.tv_nsec)};
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        seen.mounted = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    else
        seen.mounted = mounted_at(dir, name);
    return seen;
}

// The source set aside: its path in the aside folder `dir`, open and locked (when held) so that
// no restoration gives it its name back meanwhile.
struct SetAside {
    int dir = -1;
    std::string name;
    fs::OwnedFd fd;
};

// A file's access and modification times, asked of the file system itself (a FUSE driver's
// cached answer could hide a change made a moment ago through another path).
struct Times {
    timespec accessed{};
    timespec modified{};
};

std::optional<Times> times_of(int fd) {
    struct statx sx {};
    if (fd < 0 ||
        ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_ATIME | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    Times t;
    t.accessed = {static_cast<time_t>(sx.stx_atime.tv_sec),
                  static_cast<long>(sx.stx_atime.tv_nsec)};
    t.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec),
                  static_cast<long>(sx.stx_mtime.tv_nsec)};
    return t;
}

// Sets `name` of `dir` aside at `note.held` in the aside folder `aside`. With `hold`, it is
// opened, locked and given its noted times again at once: a FAT driver dates a renamed entry
// afresh on the disk (shown only once it is mounted again), and a photo whose proofs take a
// while must carry its own times in the aside folder, whatever becomes of the note. Without,
// the rename is the one step: the locked note keeps its name and times for the moment until the
// photo goes.
std::expected<SetAside, int> set_aside(int dir, const std::string& name, int aside_dir,
                                       const SetAsideNote& note, bool hold, fs::NoReplaceWay& way) {
    if (auto moved = fs::rename_no_replace_at(dir, name, aside_dir, note.held, way); !moved)
        return std::unexpected(moved.error().code ? moved.error().code : EIO);
    if (!hold)
        return SetAside{aside_dir, note.held, fs::OwnedFd()};
    SetAside aside{aside_dir, note.held,
                   fs::OwnedFd(::openat(aside_dir, note.held.c_str(),
                                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))};
    if (aside.fd.get() >= 0) {
        (void)fs::try_lock_exclusive(aside.fd.get());
        const timespec times[2] = {timespec_of_ns(note.accessed_ns),
                                   timespec_of_ns(note.modified_ns)};
        (void)::futimens(aside.fd.get(), times);
    }
    return aside;
}

// The file at `copy`, opened afresh: a regular file of `bytes` bytes, or nothing.
fs::OwnedFd open_copy(const FilePlace& copy, std::uint64_t bytes) {
    fs::OwnedFd fd(::openat(copy.folder->get(), copy.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes)
        return fs::OwnedFd();
    return fd;
}

// Whether the held copy still has a name somewhere (a file removed with the source has none).
bool linked(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Whether the copy at `copy` stands on its own with the set-aside source gone from view: there
// afresh, with the source's very bytes, another file than the one set aside where numbers can
// tell, and the held copy still linked. The bytes are read again unless `compared` (this run's
// comparison of the two) still holds for them: the source as `before` showed it right before it
// was set aside, the set-aside file that very file, and the copy unchanged.
bool copy_stands(const FilePlace& copy, std::uint64_t bytes, int held, int aside,
                 const ComparedFiles* compared, const struct stat& before) {
    const fs::OwnedFd now = open_copy(copy, bytes);
    if (now.get() < 0 || aside < 0 || !linked(held))
        return false;
    struct stat a {};
    struct stat c {};
    if (::fstat(aside, &a) != 0 || ::fstat(now.get(), &c) != 0 ||
        (a.st_dev == c.st_dev && a.st_ino == c.st_ino))
        return false;
    if (compared && a.st_dev == before.st_dev && a.st_ino == before.st_ino &&
        a.st_size == before.st_size && unchanged_since_compared(*compared, before, c))
        return true;
    return same_content(now.get(), aside);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a change made to one file alone shows at another: the access time of the entry `name`
// of `dir` (open as `changed`) is moved two days back (three where the other file shows that
// time already), and the other file, opened afresh by `open_watched`, is asked again. A change
// that shows there makes them one file; one that does not, two; `unknown` when the file system
// keeps no such time. Only the access time is ever moved: a photo's modification time is its
// date for the user, and a kill here must not cost it. The time is left as changed: the caller
// gives it back.
fs::Proof change_shows(int dir, const std::string& name, int changed,
                       const std::function<fs::OwnedFd()>& open_watched, bool& no_times) {
    no_times = false;
    auto before = times_of(changed);
    const fs::OwnedFd first = open_watched();
    auto watched = times_of(first.get());
    if (!before || !watched)
        return fs::Proof::unknown;
    Times wanted = *before;
    wanted.accessed.tv_sec -= 2 * 86400;
    if (same_time(wanted.accessed, watched->accessed))
        wanted.accessed.tv_sec -= 86400;
    // Both times given, as some drivers cannot leave one as it is.
    const timespec times[2] = {wanted.accessed, wanted.modified};
    if (::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fs::Proof::unknown;
    auto after = times_of(changed);
    if (!after || same_time(after->accessed, before->accessed) ||
        !same_time(after->modified, before->modified)) {
        // The file system keeps no such time on its own.
        no_times = after && same_time(after->accessed, before->accessed) &&
                   same_time(after->modified, before->modified);
        return fs::Proof::unknown;
    }
    const fs::OwnedFd again = open_watched();
    auto seen = times_of(again.get());
    if (!seen)
        return fs::Proof::unknown;
    if (same_time(seen->accessed, after->accessed))
        return fs::Proof::same;
    if (same_time(seen->accessed, watched->accessed))
        return fs::Proof::distinct;
    return fs::Proof::unknown;  // it changed otherwise: no answer
}

// Whether the set-aside source (the entry `aside` of `dir`, open as `aside_fd`) and the copy are
// two files, by a change of the access time of one that must not show at the other: of the
// set-aside source first (whatever mount shows it as the copy shows the change), else, where its
// file system keeps no such time, of the copy's, given back afterwards.
// `no_times` tells that neither file system keeps such a time.
fs::Proof prove_two_files(int dir, const std::string& aside, int aside_fd, const FilePlace& copy,
                          std::uint64_t bytes, bool& no_times) {
    bool source_no_times = false;
    no_times = false;
    const fs::Proof proof = change_shows(
        dir, aside, aside_fd, [&] { return open_copy(copy, bytes); }, source_no_times);
    if (proof != fs::Proof::unknown)
        return proof;
    const fs::OwnedFd copy_fd = open_copy(copy, bytes);
    const auto copy_times = times_of(copy_fd.get());
    if (!copy_times)
        return fs::Proof::unknown;
    bool copy_no_times = false;
    const fs::Proof other = change_shows(
        copy.folder->get(), copy.name, copy_fd.get(),
        [&] {
            return fs::OwnedFd(
                ::openat(dir, aside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        },
        copy_no_times);
    no_times = source_no_times && copy_no_times;
    const timespec times[2] = {copy_times->accessed, copy_times->modified};
    (void)::futimens(copy_fd.get(), times);
    return other;
}

std::string not_kept_text() {
    return shell::pick(
        "a cópia não ficou legível no destino quando o arquivo do drive foi posto "
        "de lado",
        "the copy was not readable at the destination once the drive's file was "
        "set aside");
}

std::string aside_left_text(const std::string& aside, int code) {
    return fmt::format(fmt::runtime(shell::pick("o arquivo do drive ficou como {} ({})",
                                                "the drive's file was left as {} ({})")),
                       unicode::lossy_utf8(aside), fs::os_error_text(code));
}

std::string not_noted_text(int code) {
    return fmt::format(
        fmt::runtime(shell::pick("não deu para anotar o arquivo antes de pô-lo de lado ({})",
                                 "the file could not be noted before it was set aside ({})")),
        fs::os_error_text(code));
}

std::string with_change(std::string text, const std::string& changed) {
    return changed.empty() ? text : fmt::format("{} ({})", text, changed);
}

// Whether `now` may still be the file `then` was: the same device, and the same inode number
// where the file system keeps its numbers (`numbers_hold`).
bool still_the_file(const FileIdentity& now, const FileIdentity& then, bool numbers_hold) {
    return now.dev == then.dev && (!numbers_hold || now.ino == then.ino);
}

std::string copy_not_verified_text() {
    return shell::pick("cópia não conferida", "copy not verified");
}

// Why the copy at `copy` could not be held: its disk gone (a card pulled mid-run) is told as
// such, anything else as a copy that could not be verified.
std::string copy_unheld_text(const FilePlace& copy) {
    struct stat st {};
    int code = 0;
    if (::fstat(copy.folder->get(), &st) != 0)
        code = errno;
    else if (::fstatat(copy.folder->get(), copy.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        code = errno;
    else if (const fs::OwnedFd fd(::openat(copy.folder->get(), copy.name.c_str(),
                                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
             fd.get() < 0)
        code = errno;  // a driver gone may still answer a look from the kernel's caches
    if (code != 0)
        if (const auto problem = download::destination_problem_of(code);
            problem == download::DestinationProblem::unavailable ||
            problem == download::DestinationProblem::disk_failed)
            return download::destination_problem_reason(*problem);
    return copy_not_verified_text();
}

std::string changed_since_copied_text() {
    return shell::pick("o arquivo do drive mudou depois de copiado",
                       "the drive's file changed after it was copied");
}

// True for the answers of a disk that is gone: its driver stopped (a FUSE card pulled or its
// daemon ended), the device or its medium removed.
bool disk_gone_code(int code) {
    return code == ENOTCONN || code == ECONNABORTED || code == ENODEV || code == ENXIO ||
           code == ESHUTDOWN || code == ENOMEDIUM;
}

}  // namespace

KeptSource missing_source(int code, const std::filesystem::path& source, std::string_view id) {
    const std::filesystem::path folder =
        join_safe_relative_path(source, std::string(item_folder(id)));
    // The kernel may still answer a look at a folder from its caches for a moment after its
    // disk went; the file system's own numbers are asked of the driver.
    struct stat st {};
    struct statfs sf {};
    int folder_code = 0;
    if (::stat(folder.c_str(), &st) != 0)
        folder_code = errno;
    else if (!S_ISDIR(st.st_mode))
        folder_code = ENOTDIR;
    else if (::statfs(folder.c_str(), &sf) != 0)
        folder_code = errno;
    const bool folder_there = folder_code == 0;
    if (code == ENOENT && folder_there)
        return {shell::pick("o arquivo já não estava no drive",
                            "the file was already gone from "
                            "the drive"),
                true};
    if (disk_gone_code(code) || disk_gone_code(folder_code) ||
        ((code == ENOENT || code == EIO) && (folder_code == ENOENT || folder_code == EIO)))
        return {shell::pick("o disco não está mais disponível", "the disk is no longer available"),
                false};
    return {fs::os_error_text(code), false};
}

bool source_failure_code(int code) {
    return code == ENOENT || code == EIO || disk_gone_code(code);
}

namespace {

// The note of the file `name` of `folder`, as `st` shows it; its hidden name is drawn apart.
SetAsideNote note_of(const std::filesystem::path& folder, const std::string& name,
                     const struct stat& st) {
    SetAsideNote note;
    note.folder = folder.string();
    note.name = name;
    note.size = static_cast<std::uint64_t>(st.st_size);
    note.accessed_ns =
        static_cast<std::int64_t>(st.st_atim.tv_sec) * 1'000'000'000 + st.st_atim.tv_nsec;
    note.modified_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    note.mode = st.st_mode & 07777;
    note.uid = st.st_uid;
    note.gid = st.st_gid;
    return note;
}

// A source set aside with its note: the note of its own (none when a batch's note notes it)
// goes once the deletion ends either way.
struct Noted {
    SetAsideNote note;
    std::optional<DriveNote> entry;
    SetAside aside;
    // Ends the deletion: its own note goes, and the numbered folder it was set aside in.
    void done() {
        if (entry)
            remove_drive_note(aside.dir, *entry);
        entry.reset();
        if (const std::size_t slash = aside.name.find('/'); slash != std::string::npos)
            (void)::unlinkat(aside.dir, aside.name.substr(0, slash).c_str(), AT_REMOVEDIR);
    }
};

// Notes the file `name` of `dir` (below the source `folder`, as `before` shows it) durably on
// the drive, in `batch_note` when the batch noted it as it still is, else in a note of its own in
// the aside folder `aside_dir`, then sets it aside there (held open with `hold`, see
// `set_aside`; renamed the `way` the folder's file system was found to take). Its own name taken
// in the aside folder (a photo of the same name a deletion there holds), it goes into a
// numbered folder of it.
std::expected<Noted, KeptSource> note_and_set_aside(
    int aside_dir, const std::function<void(std::string_view)>& step, int dir,
    const std::filesystem::path& source, std::string_view id, const std::string& name,
    const struct stat& before, const SetAsideNote* batch_note, bool hold, fs::NoReplaceWay& way) {
    const std::filesystem::path folder =
        join_safe_relative_path(source, std::string(item_folder(id)));
    for (int attempt = 0; attempt < 8; ++attempt) {
        Noted noted;
        noted.aside.dir = aside_dir;
        noted.note = note_of(folder, name, before);
        noted.note.held = name;
        if (attempt == 0 && batch_note != nullptr && batch_note->size == noted.note.size &&
            batch_note->modified_ns == noted.note.modified_ns &&
            batch_note->mode == noted.note.mode) {
            noted.note = *batch_note;
        } else {
            if (attempt > 0) {
                const std::string sub = aside_subfolder_name();
                if (::mkdirat(aside_dir, sub.c_str(), 0700) != 0 && errno != EEXIST)
                    return std::unexpected(KeptSource{not_noted_text(errno)});
                noted.note.held = sub + "/" + name;
            }
            auto added = write_drive_note(aside_dir, {noted.note});
            if (!added) {
                if (source_failure_code(added.error()))
                    return std::unexpected(missing_source(added.error(), source, id));
                return std::unexpected(KeptSource{not_noted_text(added.error())});
            }
            noted.entry.emplace(std::move(*added));
        }
        if (step)
            step("noted");
        auto moved = set_aside(dir, name, aside_dir, noted.note, hold, way);
        if (moved) {
            noted.aside = std::move(*moved);
            return noted;
        }
        noted.done();
        if (moved.error() != EEXIST) {
            if (source_failure_code(moved.error()))
                return std::unexpected(missing_source(moved.error(), source, id));
            return std::unexpected(KeptSource{fs::os_error_text(moved.error())});
        }
    }
    return std::unexpected(KeptSource{fs::os_error_text(EEXIST)});
}

// Whether the file at `copy` is still the file `written` this job wrote, whole (`bytes`), with the
// held descriptor of it still linked: a regular file of its length at its name, not a mount point.
bool still_written(const FilePlace& copy, const FileIdentity& written, std::uint64_t bytes,
                   int held, bool numbers_hold) {
    const auto seen = look_at(copy.folder->get(), copy.name);
    return seen && seen->regular && !seen->mounted && seen->identity.size == bytes &&
           seen->identity.dev == written.dev &&
           (!numbers_hold || seen->identity.ino == written.ino) && linked(held);
}

std::string taken_with_copy_text() {
    return shell::pick(
        "pôr de lado o arquivo do drive levou a cópia junto (o nome do drive mostra a própria "
        "cópia, como uma união cuja camada gravável é o destino)",
        "setting the drive's file aside took its copy with it (the drive's name shows the copy "
        "itself, as a union whose writable layer is the destination does)");
}

std::string copy_gone_after_text() {
    return shell::pick("o arquivo do drive foi apagado, mas a cópia já não pode ser lida",
                       "the drive's file was removed, but its copy can no longer be read");
}

}  // namespace

bool SourceRemover::numbers_hold(const FolderHandle& folder) {
    const auto [known, fresh] = numbers_hold_.try_emplace(folder.get(), false);
    if (fresh) {
        // Kept, so that no number is reused by another folder while the job runs.
        kept_.emplace(folder.get(), folder);
        // A FUSE daemon numbers a file afresh once the kernel forgot it (a number it hands out
        // per lookup, not per file), so there the number tells nothing once the file was closed.
        constexpr unsigned long kFuse = 0x65735546;
        struct statfs sf {};
        known->second =
            ::fstatfs(folder->get(), &sf) == 0 && static_cast<unsigned long>(sf.f_type) != kFuse;
    }
    return known->second;
}

std::expected<FilePlace, int> SourceRemover::source_place(std::string_view id) {
    const std::string folder(item_folder(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(from.code);
    return place_in(from.handle, join_safe_relative_path(source_, folder),
                    std::string(item_name(id)));
}

void SourceRemover::step(std::string_view what) {
    if (on_step_)
        on_step_(what);
}

std::expected<void, KeptSource> SourceRemover::proved_apart(std::string_view id,
                                                            const FilePlace& copy,
                                                            bool unknown_keeps) {
    const std::string folder(item_folder(id));
    const std::string name(item_name(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(missing_source(from.code, source_, id));
    const int dir = from.handle->get();
    // Two folders are proved two once per job; one folder is asked again for each pair of names.
    const auto key = std::make_pair(copy.folder.get(), folder);
    fs::ProofResult proof;
    if (const auto known = proofs_.find(key); known != proofs_.end()) {
        proof = known->second;
    } else {
        proof = fs::prove_distinct_folders(copy.folder->get(), dir);
        // What could not be shown is asked again for the next file (a card full for a moment).
        if (proof.proof != fs::Proof::unknown) {
            kept_.emplace(copy.folder.get(), copy.folder);
            proofs_.emplace(key, proof);
        }
    }
    if (proof.proof == fs::Proof::same)
        proof = fs::prove_other_file(copy.folder->get(), copy.name, dir, name);
    if (proof.proof == fs::Proof::distinct || (proof.proof == fs::Proof::unknown && !unknown_keeps))
        return {};
    // A disk whose driver is gone (a card pulled) is told as such, not by its driver's words.
    if (proof.code != 0 && proof.code != ENOENT && source_failure_code(proof.code))
        return std::unexpected(missing_source(proof.code, source_, id));
    // A source gone meanwhile (another copy moved it) is told as such.
    if (struct stat st{}; ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(missing_source(errno, source_, id));
    return std::unexpected(KeptSource{not_proved_text(proof)});
}

fs::DiskPair SourceRemover::disks_of(const FilePlace& copy, const std::string& folder,
                                     int source_dir) {
    const auto [it, fresh] =
        disks_.try_emplace(std::make_pair(copy.folder.get(), folder), fs::DiskPair::unknown);
    if (fresh) {
        kept_.emplace(copy.folder.get(), copy.folder);
        it->second = fs::disks_of(copy.folder->get(), source_dir);
    }
    return it->second;
}

std::expected<void, KeptSource> SourceRemover::not_one_disk_twice(std::string_view id,
                                                                  const FilePlace& copy) {
    const std::string folder(item_folder(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(missing_source(from.code, source_, id));
    switch (disks_of(copy, folder, from.handle->get())) {
        case fs::DiskPair::one_disk_twice:
            return std::unexpected(KeptSource{one_disk_twice_text()});
        case fs::DiskPair::one_identity:
            return std::unexpected(KeptSource{one_identity_text()});
        // Two views of one disk pass every proof below (each keeps its own), so a disk that
        // cannot be named is never trusted to be another. A disk gone (a card pulled, whose
        // driver can no longer be asked for it) is told as gone.
        case fs::DiskPair::unknown: {
            struct statfs sf {};
            if (::fstatfs(from.handle->get(), &sf) != 0 && source_failure_code(errno))
                return std::unexpected(missing_source(errno, source_, id));
            if (::fstatfs(copy.folder->get(), &sf) != 0) {
                if (const auto problem = download::destination_problem_of(errno))
                    return std::unexpected(
                        KeptSource{download::destination_problem_reason(*problem)});
            }
            return std::unexpected(KeptSource{unknown_identity_text()});
        }
        case fs::DiskPair::one_view:
        case fs::DiskPair::two_disks:
            break;
    }
    return {};
}

bool SourceRemover::apart_both_ways(std::string_view id, const FilePlace& copy) {
    const std::string folder(item_folder(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return false;
    // Two mounts of one disk each keep their own view, which no marker sees through: the
    // disks must be known for what they are.
    const fs::DiskPair disks = disks_of(copy, folder, from.handle->get());
    if (disks != fs::DiskPair::one_view && disks != fs::DiskPair::two_disks)
        return false;
    const auto key = std::make_pair(copy.folder.get(), folder);
    const auto known = proofs_.find(key);
    if (known == proofs_.end())
        return false;
    if (known->second.proof == fs::Proof::same)
        return fs::prove_other_file(copy.folder->get(), copy.name, from.handle->get(),
                                    std::string(item_name(id)))
                   .proof == fs::Proof::distinct;
    if (known->second.proof != fs::Proof::distinct)
        return false;
    const auto [back, fresh] = back_.try_emplace(key, fs::Proof::unknown);
    if (fresh || back->second == fs::Proof::unknown)
        back->second = fs::prove_distinct_folders(from.handle->get(), copy.folder->get()).proof;
    return back->second == fs::Proof::distinct;
}

void SourceRemover::note_batch(const std::vector<std::string>& ids) {
    std::vector<SeenSource> sources;
    for (const std::string& id : ids) {
        const SourceFolder& from = source_folder(std::string(item_folder(id)));
        struct stat st {};
        if (!from.handle || ::fstatat(from.handle->get(), std::string(item_name(id)).c_str(), &st,
                                      AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        sources.push_back(SeenSource{id, st});
    }
    note_batch(sources);
}

void SourceRemover::note_batch(const std::vector<SeenSource>& sources) {
    end_batch();
    // One note per folder, on the drive beside where its photos will wait.
    std::map<std::string, std::vector<std::pair<std::string, SetAsideNote>>> by_folder;
    for (const SeenSource& source : sources) {
        const std::string folder(item_folder(source.id));
        SetAsideNote note = note_of(join_safe_relative_path(source_, folder),
                                    std::string(item_name(source.id)), source.seen);
        note.held = note.name;
        by_folder[folder].emplace_back(source.id, std::move(note));
    }
    for (auto& [folder, noted] : by_folder) {
        const auto aside = aside_folder(folder);
        if (!aside)
            continue;  // each is noted on its own then, and told if that fails too
        std::vector<SetAsideNote> notes;
        for (const auto& [id, note] : noted)
            notes.push_back(note);
        auto added = write_drive_note(*aside, notes);
        if (!added)
            continue;
        batch_.emplace_back(folders_[folder].aside, std::move(*added));
        for (auto& [id, note] : noted) {
            note.entry = batch_.back().second.entry;
            batch_notes_.emplace(id, std::move(note));
        }
    }
}

void SourceRemover::end_batch() {
    for (auto& [aside, note] : batch_)
        remove_drive_note(aside->get(), note);
    batch_.clear();
    batch_notes_.clear();
}

std::expected<int, int> SourceRemover::aside_folder(const std::string& relative) {
    SourceFolder& from = source_folder(relative);
    if (!from.handle)
        return std::unexpected(from.code ? from.code : ENOENT);
    if (!from.aside) {
        if (cache_)
            cache_->remember_folder(join_safe_relative_path(source_, relative));
        auto opened = open_aside_folder(from.handle->get(), true);
        if (!opened)
            return std::unexpected(opened.error());
        from.aside = std::make_shared<const fs::OwnedFd>(std::move(*opened));
    }
    return from.aside->get();
}

void SourceRemover::finish() {
    end_batch();
    for (auto& [relative, folder] : folders_) {
        if (!folder.aside || !folder.handle)
            continue;
        folder.aside.reset();
        // Left when another program's deletion still uses it, or a photo could not come back.
        if (::unlinkat(folder.handle->get(), std::string(kAsideFolderName).c_str(), AT_REMOVEDIR) ==
                0 &&
            cache_)
            cache_->forget_folder(join_safe_relative_path(source_, relative));
    }
}

std::expected<void, KeptSource> SourceRemover::remove_copied(std::string_view id,
                                                             const FilePlace& copy,
                                                             const FileIdentity& source,
                                                             const FileIdentity& written) {
    const std::string folder(item_folder(id));
    const std::string name(item_name(id));
    SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(missing_source(from.code, source_, id));
    const int dir = from.handle->get();
    // The drive's name still holds the very file that was read, unchanged (a source gone
    // meanwhile, moved by another program or with its card, is told as such).
    const auto drive_file = look_at(dir, name);
    if (!drive_file)
        return std::unexpected(missing_source(drive_file.error(), source_, id));
    // The copy's name still holds the file this job wrote, whole.
    const bool copy_numbers = numbers_hold(copy.folder);
    const auto copy_file = look_at(copy.folder->get(), copy.name);
    if (!copy_file || !copy_file->regular || copy_file->identity.size != source.size ||
        !still_the_file(copy_file->identity, written, copy_numbers))
        return std::unexpected(KeptSource{copy_unheld_text(copy)});
    if (drive_file->mounted || copy_file->mounted)
        return std::unexpected(KeptSource{mounted_file_text()});
    if (drive_file->identity.size != source.size ||
        drive_file->identity.modified_ns != source.modified_ns ||
        !still_the_file(drive_file->identity, source, numbers_hold(from.handle)))
        return std::unexpected(KeptSource{changed_since_copied_text()});
    if (auto twice = not_one_disk_twice(id, copy); !twice)
        return std::unexpected(twice.error());
    // Only its folder being the drive's own (reached through another path), with the drive's
    // name at the copy's, could make the copy the very file about to go; where the folders
    // cannot be told apart, a copy under another name is another entry all the same.
    const bool one_name = unicode::to_lower(copy.name) == unicode::to_lower(name);
    if (auto apart = proved_apart(id, copy, one_name); !apart)
        return std::unexpected(apart.error());

    // What the disk shows decides: the copy, held open, must stand at its name once the
    // source's name is gone, and still once the source itself is.
    const fs::OwnedFd held = open_copy(copy, source.size);
    if (held.get() < 0)
        return std::unexpected(KeptSource{copy_unheld_text(copy)});
    // Noted as the look above found it: the very file that was read, unchanged.
    const auto aside_dir = aside_folder(folder);
    if (!aside_dir) {
        if (source_failure_code(aside_dir.error()))
            return std::unexpected(missing_source(aside_dir.error(), source_, id));
        return std::unexpected(KeptSource{not_noted_text(aside_dir.error())});
    }
    const auto batch_note = batch_notes_.find(id);
    auto noted = note_and_set_aside(
        *aside_dir, on_step_, dir, source_, id, name, drive_file->st,
        batch_note == batch_notes_.end() ? nullptr : &batch_note->second, false, from.rename_way);
    if (!noted)
        return std::unexpected(noted.error());
    step("set aside");
    const auto done = [&] { noted->done(); };
    if (!still_written(copy, written, source.size, held.get(), copy_numbers)) {
        noted->aside.fd = fs::OwnedFd();  // its lock too, which the restoration asks for
        auto back = give_back(dir, noted->aside.name, &noted->note, *aside_dir);
        if (!back)
            return std::unexpected(
                KeptSource{fmt::format("{}; {}", taken_with_copy_text(),
                                       aside_left_text(noted->aside.name, back.error()))});
        step("put back");
        done();
        return std::unexpected(KeptSource{with_change(taken_with_copy_text(), back->in_ui())});
    }
    // Closed before its removal, so that a FUSE driver leaves no hidden entry of it behind.
    noted->aside.fd = fs::OwnedFd();
    if (auto removed = fs::unlink_at(*aside_dir, noted->aside.name); !removed) {
        const int code = removed.error().code;
        auto back = give_back(dir, noted->aside.name, &noted->note, *aside_dir);
        if (back)
            done();
        if (source_failure_code(code))
            return std::unexpected(missing_source(code, source_, id));
        return std::unexpected(KeptSource{removed.error().message()});
    }
    step("removed");
    done();
    // Never hidden: a copy that went with the source all the same is told.
    if (!still_written(copy, written, source.size, held.get(), copy_numbers))
        return std::unexpected(KeptSource{copy_gone_after_text()});
    return {};
}

std::expected<void, KeptSource> SourceRemover::remove(std::string_view id, const FilePlace& copy,
                                                      std::uint64_t bytes,
                                                      const ComparedFiles* compared) {
    const std::string folder(item_folder(id));
    const std::string name(item_name(id));
    SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(missing_source(from.code, source_, id));
    const int dir = from.handle->get();
    // A source already gone (another program moved it, the card was pulled) is told as such.
    struct stat before {};
    if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(missing_source(errno, source_, id));
    // Earlier, clearer answers than the outcome's: a file mounted at either name, a copy on the
    // source's own disk mounted a second time, and a copy that a marker shows to be in the
    // source's own folder under the source's own name.
    if (mounted_at(copy.folder->get(), copy.name) || mounted_at(dir, name))
        return std::unexpected(KeptSource{mounted_file_text()});
    if (auto twice = not_one_disk_twice(id, copy); !twice)
        return std::unexpected(twice.error());
    // Where the folders cannot be told apart, the steps below decide.
    if (auto apart = proved_apart(id, copy, false); !apart)
        return std::unexpected(apart.error());

    // From here on the disk decides. The copy is held open, to tell afterwards whether it went
    // with the source.
    const fs::OwnedFd held = open_copy(copy, bytes);
    if (held.get() < 0)
        return std::unexpected(KeptSource{copy_unheld_text(copy)});
    // The photo is noted, durably, before it is set aside: a kill at any later instant leaves
    // its hidden name and the note of what it was, and the next start gives it back.
    const auto aside_dir = aside_folder(folder);
    if (!aside_dir) {
        if (source_failure_code(aside_dir.error()))
            return std::unexpected(missing_source(aside_dir.error(), source_, id));
        return std::unexpected(KeptSource{not_noted_text(aside_dir.error())});
    }
    const auto batch_note = batch_notes_.find(id);
    auto noted = note_and_set_aside(
        *aside_dir, on_step_, dir, source_, id, name, before,
        batch_note == batch_notes_.end() ? nullptr : &batch_note->second, true, from.rename_way);
    if (!noted)
        return std::unexpected(noted.error());
    SetAside* aside = &noted->aside;
    const SetAsideNote& note = noted->note;
    step("set aside");
    // Ends the deletion with its own note gone.
    const auto done = [&] { noted->done(); };
    // Gives the photo its name, times, mode and owner back; the reason says what differs.
    const auto put_back = [&](std::string reason) -> KeptSource {
        aside->fd = fs::OwnedFd();  // its lock too, which the restoration asks for
        auto back = give_back(dir, aside->name, &note, *aside_dir);
        if (!back)
            return {fmt::format("{}; {}", reason, aside_left_text(aside->name, back.error()))};
        step("put back");
        done();
        return {with_change(std::move(reason), back->in_ui())};
    };
    // The numbers tell one file from another only where they hold for a file's life.
    const bool numbers = numbers_hold(copy.folder) && numbers_hold(from.handle);
    if (!copy_stands(copy, bytes, held.get(), aside->fd.get(), numbers ? compared : nullptr,
                     before))
        return std::unexpected(put_back(not_kept_text()));
    // The last name goes only once the copy is proved another file: a union over the source
    // can show the set-aside file at the copy's place, whose bytes would then live only in an
    // open descriptor once that name is gone.
    bool no_times = false;
    fs::Proof two =
        prove_two_files(*aside_dir, aside->name, aside->fd.get(), copy, bytes, no_times);
    // Where neither file system keeps an access time (FAT on both sides), markers read back
    // through both folders, none showing in the other, with the rename above not reaching the
    // copy, show it another file: no union over either is in play (a copy found through one is
    // written afresh) and the two are no disk mounted twice.
    if (two == fs::Proof::unknown && no_times && apart_both_ways(id, copy))
        two = fs::Proof::distinct;
    step("proved");
    if (two != fs::Proof::distinct)
        return std::unexpected(put_back(not_proved_text({two, 0})));
    // Closed before its removal, so that a FUSE driver leaves no hidden entry of it behind.
    aside->fd = fs::OwnedFd();
    if (auto removed = fs::unlink_at(*aside_dir, aside->name); !removed)
        return std::unexpected(put_back(removed.error().message()));
    step("removed");
    done();
    // What the disk shows afterwards: a copy that went with the source all the same is told,
    // never hidden (nothing is written back from an open descriptor).
    if (!linked(held.get()) || open_copy(copy, bytes).get() < 0)
        return std::unexpected(KeptSource{copy_gone_after_text()});
    return {};
}

}  // namespace qvx::external
