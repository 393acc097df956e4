#include "app/external/source_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include <fmt/format.h>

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

const SourceRemover::SourceFolder& SourceRemover::source_folder(const std::string& relative) {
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

// True when the entry `name` of the open folder `dir` sits on the folder's own mount: a file
// mounted at that name (a bind mount of another file) is what the folder's proof says nothing of.
bool on_folder_mount(int dir, const std::string& name) {
    const auto folder = fs::mount_identity_at(dir, "");
    const auto file = fs::mount_identity_at(dir, name.c_str());
    return folder && file && fs::same_mount(*folder, *file);
}

}  // namespace

namespace {

constexpr std::string_view kAsideMarker = "quonderavelix-";
constexpr std::string_view kAsideEnd = ".held";
constexpr std::size_t kAsideHexDigits = 8;
constexpr std::size_t kMaxNameBytes = 255;

std::string aside_name(const std::string& name) {
    std::uint32_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
        number = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&number));
    const std::string tail = fmt::format(".{}{:08x}{}", kAsideMarker, number, kAsideEnd);
    if (1 + name.size() + tail.size() > kMaxNameBytes)
        return tail;
    return "." + name + tail;
}

// The name a set-aside source had, or, when it did not fit, its hidden name shown.
std::string original_name(std::string_view aside) {
    const std::size_t tail = 1 + kAsideMarker.size() + kAsideHexDigits + kAsideEnd.size();
    const std::string_view head = aside.substr(0, aside.size() - tail);  // "" or "." name
    if (head.empty())
        return std::string(aside.substr(1));
    return std::string(head.substr(1));
}

// The source set aside: its hidden name, open and locked so that no other job gives it its
// name back meanwhile.
struct SetAside {
    std::string name;
    fs::OwnedFd fd;
};

std::expected<SetAside, int> set_aside(int dir, const std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        SetAside aside{aside_name(name), fs::OwnedFd()};
        if (auto moved = fs::rename_no_replace_at(dir, name, dir, aside.name); !moved) {
            if (moved.error().code == EEXIST)
                continue;
            return std::unexpected(moved.error().code);
        }
        aside.fd = fs::OwnedFd(
            ::openat(dir, aside.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (aside.fd.get() >= 0)
            (void)fs::try_lock_exclusive(aside.fd.get());
        return aside;
    }
    return std::unexpected(EEXIST);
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
// tell, and the held copy still linked.
bool copy_stands(const FilePlace& copy, std::uint64_t bytes, int held, int aside) {
    const fs::OwnedFd now = open_copy(copy, bytes);
    if (now.get() < 0 || aside < 0 || !linked(held))
        return false;
    struct stat a {};
    struct stat c {};
    if (::fstat(aside, &a) != 0 || ::fstat(now.get(), &c) != 0 ||
        (a.st_dev == c.st_dev && a.st_ino == c.st_ino))
        return false;
    return same_content(now.get(), aside);
}

// Writes the bytes of the open file `from` as a new file `name` of the open folder `dir`
// (through a temporary, flushed, renamed in without replacing anything).
std::expected<void, int> write_back(int from, const FolderHandle& dir, const std::string& name) {
    const FilePlace place = place_in(dir, {}, name);
    auto made = create_temporary_copy(place);
    if (!made)
        return std::unexpected(made.error());
    TemporaryCopy copy = std::move(*made);
    if (::lseek(from, 0, SEEK_SET) != 0)
        return std::unexpected(errno);
    std::vector<char> buffer(1024 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const auto n = fs::read_up_to(from, buffer.data(), buffer.size());
        if (n < 0)
            return std::unexpected(errno);
        if (n == 0)
            break;
        if (fs::write_all(copy.fd(), buffer.data(), static_cast<std::size_t>(n)) != 0)
            return std::unexpected(errno);
        total += static_cast<std::uint64_t>(n);
    }
    copy.set_bytes(total);
    if (auto durable = copy.make_durable(); !durable)
        return std::unexpected(durable.error().code ? durable.error().code : EIO);
    if (auto published = publish_file(copy, place); !published)
        return std::unexpected(published.error().code ? published.error().code : EIO);
    (void)fs::sync_folder_fd(dir->get());
    return {};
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

}  // namespace

std::expected<void, std::string> SourceRemover::remove(std::string_view id, const FilePlace& copy,
                                                       std::uint64_t bytes) {
    const std::string folder(item_folder(id));
    const std::string name(item_name(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(fs::os_error_text(from.code));
    const int dir = from.handle->get();
    // Earlier, clearer answers than the outcome's: a file mounted at either name, and a copy
    // that a marker shows to be in the source's own folder under the source's own name.
    if (!on_folder_mount(copy.folder->get(), copy.name) || !on_folder_mount(dir, name))
        return std::unexpected(mounted_file_text());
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
    if (proof.proof == fs::Proof::same)
        return std::unexpected(not_proved_text(proof));

    // From here on the disk decides. The copy is held open: the way back once the source is gone.
    const fs::OwnedFd held = open_copy(copy, bytes);
    if (held.get() < 0)
        return std::unexpected(shell::pick("cópia não conferida", "copy not verified"));
    // Its times, given again when it is put back (a FAT driver dates a renamed entry afresh).
    struct stat before {};
    const bool dated = ::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    auto aside = set_aside(dir, name);
    if (!aside)
        return std::unexpected(fs::os_error_text(aside.error()));
    const auto put_back = [&](std::string reason) -> std::string {
        if (auto back = fs::rename_no_replace_at(dir, aside->name, dir, name); !back)
            return fmt::format("{}; {}", reason, aside_left_text(aside->name, back.error().code));
        if (dated) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            (void)::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return reason;
    };
    if (!copy_stands(copy, bytes, held.get(), aside->fd.get()))
        return std::unexpected(put_back(not_kept_text()));
    // Closed before its removal, so that a FUSE driver leaves no hidden entry of it behind.
    aside->fd = fs::OwnedFd();
    if (auto removed = fs::unlink_at(dir, aside->name); !removed)
        return std::unexpected(put_back(removed.error().message()));
    // The outcome: the held copy must still have a name, and be at its place.
    if (linked(held.get()) && open_copy(copy, bytes).get() >= 0)
        return {};
    // It went with the source: the photo is written back from the held copy, onto the drive
    // under its own name, else beside where the copy was.
    auto back = write_back(held.get(), from.handle, name);
    if (!back)
        back = write_back(held.get(), copy.folder, copy.name);
    if (!back)
        return std::unexpected(fmt::format(
            fmt::runtime(shell::pick("a cópia sumiu quando o arquivo do drive foi apagado, e a "
                                     "foto não pôde ser posta de volta: {}",
                                     "the copy vanished when the drive's file was removed, and "
                                     "the photo could not be put back: {}")),
            fs::os_error_text(back.error())));
    return std::unexpected(shell::pick(
        "a cópia sumiu quando o arquivo do drive foi apagado; a foto foi posta de volta",
        "the copy vanished when the drive's file was removed; the photo was put back"));
}

bool is_set_aside_name(std::string_view name) {
    return shell::is_our_hidden_name(name, kAsideEnd);
}

std::size_t restore_set_aside_sources(const std::filesystem::path& folder) {
    fs::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return 0;
    std::vector<std::string> found;
    {
        const int listing_fd = ::dup(dir.get());
        DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
        if (listing == nullptr) {
            if (listing_fd >= 0)
                ::close(listing_fd);
            return 0;
        }
        while (const dirent* e = ::readdir(listing))
            if (is_set_aside_name(e->d_name))
                found.emplace_back(e->d_name);
        ::closedir(listing);
    }
    std::size_t restored = 0;
    for (const std::string& aside : found) {
        fs::OwnedFd fd(
            ::openat(dir.get(), aside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto free = fs::try_lock_exclusive(fd.get());
        if (free && !*free)
            continue;  // a running deletion holds it
        const std::string name = original_name(aside);
        if (fs::rename_no_replace_at(dir.get(), aside, dir.get(), name)) {
            ++restored;
            shell::diagnostic_logger(shell::kActivityTarget)
                ->info("arquivo do drive posto de lado por uma interrupção devolvido: {}",
                       unicode::lossy_utf8((folder / name).string()));
        }
    }
    return restored;
}

}  // namespace qvx::external
