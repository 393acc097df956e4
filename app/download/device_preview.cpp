/*
 * Copies one catalogue item from the connected device into a private folder and hands the copy to
 * the desktop's opener. The command queues a task, which reads the id, makes the copy, opens it
 * and then replies with its path. Copying looks the item up in the catalogue, secures the folder,
 * and writes to a temporary file that takes its final name only once its length has been checked.
 * Failures travel back as command errors, and the task turns them into replies.
 */
#include "app/download/device_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/download/download_target.hpp"
#include "app/shell/args.hpp"
#include "app/shell/device_errors.hpp"
#include "app/shell/folders.hpp"
#include "app/shell/job_cmds.hpp"
#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "platform/fs_mount.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::download {

namespace {

shell::CmdError io_error(int code) {
    return shell::io_cmd_error(fs::OsError{code});
}

// Makes one folder private: created 0700 when missing; an existing one must be a folder of
// this user and loses any access of others. A link, FIFO or file put at its name meanwhile is
// removed (as itself, never followed) and the folder made again. A folder mounted there is
// someone's files: nothing is written into it and its mode stays.
std::expected<void, shell::CmdError> make_private(const std::filesystem::path& folder) {
    const std::filesystem::path holder =
        folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
    // Holding the parent open ties the calls below to one directory, even if its path is renamed
    // meanwhile.
    const fs::OwnedFd parent(::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return std::unexpected(io_error(errno));
    const std::string name = folder.filename().string();
    for (int attempt = 0;; ++attempt) {
        // EEXIST is not yet success: the name may belong to a link or a file, which the open below
        // finds out.
        if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(io_error(errno));
        const fs::OwnedFd fd(
            ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            // Saved first because fstatat and unlinkat may overwrite errno, and the caller should
            // get the reason the open failed.
            const int code = errno;
            struct stat st {};
            // Only the first attempt may remove what is in the way, so something that keeps
            // reappearing ends in an error instead of an endless loop.
            if (attempt == 0 && (code == ENOTDIR || code == ELOOP) &&
                ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(st.st_mode) && ::unlinkat(parent.get(), name.c_str(), 0) == 0)
                continue;
            return std::unexpected(io_error(code));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return std::unexpected(io_error(errno));
        if (st.st_uid != ::geteuid())
            return std::unexpected(io_error(EACCES));
        // A check that fails counts as a mount point. It has to come before the fchmod, or a
        // mounted folder would lose its mode.
        if (const auto mounted = fs::is_mount_point_at(parent.get(), name.c_str());
            !mounted || *mounted)
            return std::unexpected(shell::io_cmd_error_text(fmt::format(
                fmt::runtime(shell::pick("A pasta {} é um ponto de montagem, não uma pasta do "
                                         "programa: nada é gravado nela.",
                                         "The folder {} is a mount point, not a folder of the "
                                         "program's: nothing is written into it.")),
                unicode::lossy_utf8(folder.string()))));
        // Mode 0755 & 077 gives 055, so the folder is set to 0700; with 0700 the mask gives 0 and
        // nothing changes.
        if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
            return std::unexpected(io_error(errno));
        return {};
    }
}

// Closes and removes a preview copy that did not complete.
void discard(int fd, const std::filesystem::path& path) {
    ::close(fd);
    (void)fs::unlink_file(path);
}

}  // namespace

std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would flip the upper 24 bits. For "a", 0x811C9DC5 ^ 0x61 is 0x811C9DA4, and the product
        // wraps modulo 2^32 to 0xE40C292C.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string preview_file_name(std::uint64_t session, std::string_view id, std::string_view name) {
    // The hash is not zero-padded, so its part of the name is one to eight digits long. It
    // separates items that share a name within a session.
    return fmt::format("{}-{:x}-{}", session, fnv1a32(id), name);
}

bool is_valid_preview_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto d = unicode::decode_one(name, i);
        // Tests code points, not bytes: "À" is C3 80 in UTF-8, and a bytewise test would take its
        // second byte for a control character. An empty name passes; the caller's names always
        // carry the session and hash prefix.
        if (d.cp == '/' || d.cp == ':' || d.cp == '\\' || d.cp <= 0x1F ||
            (d.cp >= 0x7F && d.cp <= 0x9F))
            return false;
        i += d.len;
    }
    return true;
}

std::expected<void, shell::CmdError> ensure_private_folder(const std::filesystem::path& folder) {
    // The cache folder's own parent (~/.cache) belongs to the user's account as it is.
    if (auto made = fs::create_dirs(folder.parent_path().parent_path()); !made)
        return std::unexpected(shell::io_cmd_error(made.error()));
    // Outer folder first, since make_private creates a single level and needs the parent to exist.
    if (auto parent = make_private(folder.parent_path()); !parent)
        return parent;
    return make_private(folder);
}

std::expected<std::filesystem::path, shell::CmdError> copy_preview_file(const shell::App& app,
                                                                        const std::string& id) {
    shell::AppState& state = app.state();
    // Comes before any folder is created, so a busy device leaves the disk untouched.
    if (auto idle = shell::ensure_device_idle(state); !idle)
        return std::unexpected(idle.error());

    std::optional<device::DeviceItem> item;
    state.catalog.with([&](const shell::CatalogState& catalog) {
        const auto found = catalog.index.find(id);
        if (found != catalog.index.end())
            item = catalog.items[found->second].item;
    });
    if (!item)
        return std::unexpected(shell::not_found_error(id));

    auto folders = shell::resolve_app_folders(app.env());
    if (!folders)
        return std::unexpected(shell::io_cmd_error_text(folders.error()));
    const std::filesystem::path folder = shell::preview_folder(*folders);
    if (auto made = ensure_private_folder(folder); !made)
        return std::unexpected(made.error());

    const std::string name =
        preview_file_name(state.session.session_counter.load(), item->id, item->name);
    // The whole file name is tested, but the error quotes the item's own name, which the user
    // knows.
    if (!is_valid_preview_name(name))
        return std::unexpected(shell::invalid_argument_error(item->name));
    const std::filesystem::path path = folder / name;

    // Held until return, through the rename: two previews of one item in a session share a
    // temporary name and must not overlap.
    std::lock_guard lock(state.session.mutex);
    if (!state.session.session)
        return std::unexpected(shell::no_session_error());
    // Written under a temporary name of our own (whatever sits there is unlinked as itself,
    // never opened) and renamed over the preview's name, which replaces an earlier copy, or a
    // link, FIFO or hard link put there, as itself: nothing at the name is ever opened, so it
    // can neither hold the session waiting nor receive the bytes for a file elsewhere.
    const std::filesystem::path temporary = folder / ("." + name + ".part");
    auto created = fs::create_own_temporary(temporary, 0600);
    if (!created)
        return std::unexpected(io_error(created.error().code));
    // From here the descriptor is closed by hand, so each early return must close it and remove
    // the temporary file.
    const int fd = created->release();
    CountingWriter writer(fd);
    auto read = state.session.session->read_file(item->id, writer, device::make_cancel_flag(),
                                                 [](std::uint64_t) {});
    if (!read) {
        discard(fd, temporary);
        return std::unexpected(shell::device_cmd_error(read.error()));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before discard, whose close and unlink may change errno.
        const int error = errno;
        discard(fd, temporary);
        return std::unexpected(io_error(error));
    }
    // A longer copy is refused as well as a shorter one. This precedes the rename, so an earlier
    // good copy survives.
    if (item->size && static_cast<std::uint64_t>(st.st_size) != *item->size) {
        discard(fd, temporary);
        return std::unexpected(
            shell::CmdError{"io", shell::pick("A cópia para pré-visualização veio incompleta.",
                                              "The preview copy is incomplete.")});
    }
    // Close can report a delayed write error. The descriptor is not closed again on failure, hence
    // no discard here.
    if (::close(fd) != 0) {
        const int error = errno;
        (void)fs::unlink_file(temporary);
        return std::unexpected(io_error(error));
    }
    if (auto placed = fs::rename_replace(temporary, path); !placed) {
        (void)fs::unlink_file(temporary);
        return std::unexpected(io_error(placed.error().code));
    }
    return path;
}

namespace {

void preview_task(const shell::App& app, host::CommandRequest& request) {
    auto id = shell::required_arg<std::string>(request, "id");
    if (!id) {
        shell::reject_argument(request.reply, id.error());
        return;
    }
    auto copied = copy_preview_file(app, *id);
    if (!copied) {
        shell::respond_error(request.reply, std::move(copied.error()));
        return;
    }
    // The session lock is already released here, so a slow opener does not block the device. If
    // opening fails, the copy stays.
    if (auto opened = app.host().open_path(copied->string()); !opened) {
        shell::respond_error(request.reply, shell::opener_cmd_error(opened.error()));
        return;
    }
    host::Json out = host::Json::object();
    // JSON text must be valid UTF-8, so a path with other bytes is reported approximately, while
    // the opener got the exact one.
    out["path"] = unicode::lossy_utf8(copied->native());
    request.reply.resolve(std::move(out));
}

}  // namespace

void qvx_device_preview(const shell::App& app, host::CommandRequest request) {
    // The request is moved into the task, so the failure callback answers through the reply handed
    // to it.
    shell::run_as_task(app, std::move(request), &preview_task,
                       [](host::Reply& reply, const std::string& what) {
                           shell::respond_error(reply, shell::CmdError{"deviceError", what});
                       });
}

}  // namespace qvx::download
