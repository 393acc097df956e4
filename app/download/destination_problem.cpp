/*
 * Sorts errno values and file system findings into a fixed set of problems, and turns each problem
 * into a code, a sentence and a short reason taken from one table. An errno goes through a plain
 * mapping; when the path or an open descriptor is known, a permission refusal is first weighed
 * against the room left on the disk. The look before a download climbs to the nearest existing
 * folder and tests it, passing errors it meets on the way to the same mapping. The language is
 * picked each time a text is built, so no text is cached here.
 */
#include "app/download/destination_problem.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "app/shell/language.hpp"
#include "platform/fs.hpp"
#include "platform/fs_mount.hpp"

namespace qvx::download {

namespace {

// The views point at string literals, so they stay valid for the whole run. The sentence stands
// alone and gives advice; the reason is a fragment without capital or full stop, to follow a
// prefix such as "Disk error: ".
struct ProblemTexts {
    DestinationProblem problem;
    std::string_view code;
    std::string_view sentence_pt, sentence_en;
    std::string_view reason_pt, reason_en;
};

// Rows are found by their `problem` field, not by position, so their order is free except for the
// first, which is the fallback of `texts_of`. A new enumerator needs its own row, or it is told
// with the first row's texts.
constexpr ProblemTexts kTexts[] = {
    {DestinationProblem::read_only, "readOnly",
     "A pasta de destino fica num disco só de leitura. Escolha outra pasta.",
     "The destination folder is on a read-only disk. Choose another folder.",
     "o disco de destino é só de leitura", "the destination disk is read-only"},
    {DestinationProblem::not_a_folder, "notAFolder",
     "O destino não é uma pasta: há um arquivo nesse caminho. Escolha outra pasta.",
     "The destination is not a folder: a file is in the way. Choose another folder.",
     "o destino não é uma pasta", "the destination is not a folder"},
    {DestinationProblem::no_permission, "noPermission",
     "Sem permissão para gravar na pasta de destino. Escolha outra pasta.",
     "No permission to write to the destination folder. Choose another folder.",
     "sem permissão para gravar no destino", "no permission to write to the destination"},
    {DestinationProblem::full, "full",
     "O disco da pasta de destino está cheio. Libere espaço ou escolha outra pasta.",
     "The destination folder's disk is full. Free some space or choose another folder.",
     "o disco de destino está cheio", "the destination disk is full"},
    {DestinationProblem::name_too_long, "nameTooLong",
     "Um nome no caminho da pasta de destino passa de 255 bytes, o limite do sistema de "
     "arquivos. Escolha uma pasta de nome mais curto.",
     "A name in the destination folder's path is over 255 bytes, the file system's limit. "
     "Choose a folder with a shorter name.",
     // A reason without the figure: met while writing, it is a file system whose names are
     // shorter than 255 bytes (the names written are checked against that limit first).
     "nome longo demais para o sistema de arquivos do destino",
     "name too long for the destination's file system"},
    {DestinationProblem::path_too_long, "pathTooLong",
     "O caminho da pasta de destino passa de 4095 bytes, o limite do sistema. Escolha uma "
     "pasta mais perto da raiz.",
     "The destination folder's path is over 4095 bytes, the system's limit. Choose a folder "
     "nearer the top.",
     "caminho longo demais para o sistema (mais de 4095 bytes)",
     "path too long for the system (over 4095 bytes)"},
    {DestinationProblem::link_loop, "linkLoop",
     "O caminho da pasta de destino passa por links simbólicos demais (ou por um link que "
     "aponta para si mesmo). Escolha outra pasta.",
     "The destination folder's path goes through too many symbolic links (or a link that "
     "points to itself). Choose another folder.",
     "links simbólicos demais no caminho do destino",
     "too many symbolic links in the destination's path"},
    {DestinationProblem::unavailable, "unavailable",
     "O disco da pasta de destino não está mais disponível (foi removido ou desconectado). "
     "Conecte-o de novo ou escolha outra pasta.",
     "The destination folder's disk is no longer available (it was removed or disconnected). "
     "Connect it again or choose another folder.",
     "o disco de destino não está mais disponível", "the destination disk is no longer available"},
    {DestinationProblem::disk_failed, "diskFailed",
     "O disco da pasta de destino falhou ao ler ou gravar. Verifique o disco ou escolha outra "
     "pasta.",
     "The destination folder's disk failed to read or write. Check the disk or choose another "
     "folder.",
     "o disco de destino falhou ao gravar", "the destination disk failed to write"},
    {DestinationProblem::invalid_name, "invalidName",
     "O sistema de arquivos do destino não aceita um nome do caminho. Escolha outra pasta.",
     "The destination's file system does not accept a name in the path. Choose another "
     "folder.",
     "o sistema de arquivos do destino não aceita o nome",
     "the destination's file system does not accept the name"},
    {DestinationProblem::file_too_large, "fileTooLarge",
     "O sistema de arquivos do destino não aceita arquivos desse tamanho. Escolha outra pasta.",
     "The destination's file system does not take files of that size. Choose another folder.",
     "arquivo grande demais para o sistema de arquivos do destino",
     "file too large for the destination's file system"},
};

const ProblemTexts& texts_of(DestinationProblem problem) {
    for (const auto& t : kTexts)
        if (t.problem == problem)
            return t;
    return kTexts[0];
}

std::string pick_text(std::string_view pt, std::string_view en) {
    return std::string(shell::ui_is_english() ? en : pt);
}

bool permission_refusal(int code) {
    return code == EPERM || code == EACCES;
}

// Whether the nearest existing folder of `path` lies on a disk with no room left.
bool no_room_left_at(const std::string& path) {
    // With only "/card" present, "/card/new/photos" fails twice with ENOENT, and the third open
    // asks "/card" for its room.
    std::filesystem::path at(path);
    for (;;) {
        const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // Asked before the close, since the answer needs the open descriptor.
            const bool full = no_room_left(fd);
            ::close(fd);
            return full;
        }
        // Only a missing part lets the climb go on. Any other failure, or running out of parents,
        // answers false, which leaves the original refusal as it was.
        if (errno != ENOENT || !at.has_relative_path() || at.parent_path() == at)
            return false;
        at = at.parent_path();
    }
}

}  // namespace

std::optional<DestinationProblem> destination_problem_of(int error_code) {
    switch (error_code) {
        case EROFS:
            return DestinationProblem::read_only;
        case ENOTDIR:
        // Making a folder where a file already has the name fails with EEXIST, hence the same
        // answer as ENOTDIR.
        case EEXIST:
            return DestinationProblem::not_a_folder;
        case EACCES:
        case EPERM:
            return DestinationProblem::no_permission;
        case ENOSPC:
        // A used-up quota is told as a full disk, even if the disk itself has blocks left.
        case EDQUOT:
            return DestinationProblem::full;
        case ENAMETOOLONG:
            return DestinationProblem::name_too_long;
        case ELOOP:
            return DestinationProblem::link_loop;
        case ENODEV:
        case ENXIO:
        // A FUSE driver that died (a card pulled, its daemon gone) fails the calls in flight with
        // ECONNABORTED and every later one with ENOTCONN; a network share that dropped alike.
        case ECONNABORTED:
        case ENOTCONN:
        case ESTALE:
        case ENOMEDIUM:
        case ESHUTDOWN:
            return DestinationProblem::unavailable;
        case EIO:
        // Linux file systems report damaged structures with EUCLEAN, so it joins the input/output
        // error.
        case EUCLEAN:
            return DestinationProblem::disk_failed;
        case EINVAL:
        // EILSEQ means a name cannot be expressed in the file system's character set.
        case EILSEQ:
            return DestinationProblem::invalid_name;
        case EFBIG:
            return DestinationProblem::file_too_large;
        default:
            return std::nullopt;
    }
}

bool shows_no_room(const struct statvfs& vfs) {
    // Comes before the counts because a read-only file system may well report zero free blocks,
    // and its real obstacle is another one.
    if (vfs.f_flag & ST_RDONLY)
        return false;
    // A driver that tells no size may still count what is left as free files.
    if (vfs.f_blocks > 0)
        return vfs.f_bavail == 0;
    // The first test tells a counted zero from a missing count: 129,022 slots with none free is
    // full, while zero slots with zero free says nothing.
    return vfs.f_files > 0 && vfs.f_favail == 0;
}

bool no_room_left(int fd) {
    struct statvfs vfs {};
    // The numbers are judged only if the call succeeded; a zeroed structure is never taken for an
    // answer.
    return ::fstatvfs(fd, &vfs) == 0 && shows_no_room(vfs);
}

int destination_write_error(int code, int fd) {
    // The disk is asked only for a permission refusal. The code arrives as a value, so a change of
    // errno by that query does not matter.
    return permission_refusal(code) && no_room_left(fd) ? ENOSPC : code;
}

std::optional<DestinationProblem> destination_problem_at(int error_code, std::string_view path) {
    // Must precede the plain mapping, which would tell EPERM and EACCES as a lack of permission.
    if (permission_refusal(error_code) && no_room_left_at(std::string(path)))
        return DestinationProblem::full;
    if (error_code != ENAMETOOLONG)
        return destination_problem_of(error_code);
    const fs::FileSystemLimits limits;
    // Measures each name between slashes: "/a/bb" gives lengths 0, 1 and 2. The `<=` admits the
    // empty part after a trailing slash, and `pos` then passes the size and ends the loop.
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos)
            slash = path.size();
        // A name exactly at the limit passes; only a longer one is to blame.
        if (slash - pos > limits.name_bytes)
            return DestinationProblem::name_too_long;
        pos = slash + 1;
    }
    // No single name was over the limit, so the length of the whole path remains as the cause.
    return DestinationProblem::path_too_long;
}

std::string_view destination_problem_code(DestinationProblem problem) {
    return texts_of(problem).code;
}

std::string destination_problem_text(DestinationProblem problem) {
    const auto& t = texts_of(problem);
    return pick_text(t.sentence_pt, t.sentence_en);
}

std::string destination_problem_reason(DestinationProblem problem) {
    const auto& t = texts_of(problem);
    return pick_text(t.reason_pt, t.reason_en);
}

std::string destination_error_reason(int error_code) {
    if (const auto problem = destination_problem_of(error_code))
        return destination_problem_reason(*problem);
    // A GNU extension that returns null for a number it does not know, hence the "?" below.
    const char* name = ::strerrorname_np(error_code);
    // The format is chosen at run time and escapes the compile-time check, so both languages must
    // keep two placeholders, the name first and the number second.
    return fmt::format(fmt::runtime(shell::pick("erro do sistema no destino ({}, código {})",
                                                "system error at the destination ({}, code {})")),
                       name ? name : "?", error_code);
}

shell::CmdError destination_problem_error(DestinationProblem problem) {
    return shell::io_cmd_error_text(destination_problem_text(problem));
}

host::Json destination_problem_json(DestinationProblem problem) {
    host::Json out = host::Json::object();
    out["code"] = std::string(destination_problem_code(problem));
    out["message"] = destination_problem_text(problem);
    return out;
}

std::optional<DestinationProblem> find_destination_problem(const std::string& destination) {
    // No destination given is not reported as a problem.
    if (destination.empty())
        return std::nullopt;
    // The nearest part of the path that exists: the destination itself, or the folder the
    // download would make it in.
    std::filesystem::path at(destination);
    while (true) {
        // Links are followed here, so a link to a folder counts as a folder and a loop of links
        // comes back as an error.
        if (const auto st = fs::stat(at.string(), true)) {
            if (st->type != fs::FileType::directory)
                return DestinationProblem::not_a_folder;
            break;
        } else if (st.error().code == ENOTDIR) {
            // A file higher up the path gives this error: with a file named "file", looking at
            // "file/below" ends here.
            return DestinationProblem::not_a_folder;
        } else if (st.error().code != ENOENT) {
            // Passes the full destination rather than the part reached, so that name and path
            // lengths are judged on what the user chose.
            return destination_problem_at(st.error().code, destination);
        }
        // Nothing of the path exists and no parent is left to test, so no problem can be told.
        if (!at.has_relative_path() || at.parent_path() == at)
            return std::nullopt;
        at = at.parent_path();
    }
    struct statvfs vfs {};
    // If the query fails, the access test below still decides.
    if (::statvfs(at.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return DestinationProblem::read_only;
    // Making an entry in a folder takes both write and search permission. An errno outside the
    // mapping is still told as no permission, so a refusal here always yields a problem.
    if (::access(at.c_str(), W_OK | X_OK) != 0)
        return destination_problem_of(errno).value_or(DestinationProblem::no_permission);
    return std::nullopt;
}

}  // namespace qvx::download
