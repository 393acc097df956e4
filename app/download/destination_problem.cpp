#include "app/download/destination_problem.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/shell/language.hpp"
#include "platform/fs.hpp"

namespace qvx::download {

std::optional<DestinationProblem> destination_problem_of(int error_code) {
    switch (error_code) {
        case EROFS:
            return DestinationProblem::read_only;
        case ENOTDIR:
        case EEXIST:
            return DestinationProblem::not_a_folder;
        case EACCES:
        case EPERM:
            return DestinationProblem::no_permission;
        case ENOSPC:
        case EDQUOT:
            return DestinationProblem::full;
        default:
            return std::nullopt;
    }
}

std::string_view destination_problem_code(DestinationProblem problem) {
    switch (problem) {
        case DestinationProblem::read_only:
            return "readOnly";
        case DestinationProblem::not_a_folder:
            return "notAFolder";
        case DestinationProblem::no_permission:
            return "noPermission";
        case DestinationProblem::full:
            break;
    }
    return "full";
}

std::string destination_problem_text(DestinationProblem problem) {
    switch (problem) {
        case DestinationProblem::read_only:
            return shell::pick(
                "A pasta de destino fica num disco só de leitura. Escolha outra pasta.",
                "The destination folder is on a read-only disk. Choose another folder.");
        case DestinationProblem::not_a_folder:
            return shell::pick(
                "O destino não é uma pasta: há um arquivo nesse caminho. Escolha outra pasta.",
                "The destination is not a folder: a file is in the way. Choose another folder.");
        case DestinationProblem::no_permission:
            return shell::pick(
                "Sem permissão para gravar na pasta de destino. Escolha outra pasta.",
                "No permission to write to the destination folder. Choose another folder.");
        case DestinationProblem::full:
            break;
    }
    return shell::pick(
        "O disco da pasta de destino está cheio. Libere espaço ou escolha outra pasta.",
        "The destination folder's disk is full. Free some space or choose another "
        "folder.");
}

std::string destination_problem_reason(DestinationProblem problem) {
    switch (problem) {
        case DestinationProblem::read_only:
            return shell::pick("o disco de destino é só de leitura",
                               "the destination disk is read-only");
        case DestinationProblem::not_a_folder:
            return shell::pick("o destino não é uma pasta", "the destination is not a folder");
        case DestinationProblem::no_permission:
            return shell::pick("sem permissão para gravar no destino",
                               "no permission to write to the destination");
        case DestinationProblem::full:
            break;
    }
    return shell::pick("o disco de destino está cheio", "the destination disk is full");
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
    if (destination.empty())
        return std::nullopt;
    // The nearest part of the path that exists: the destination itself, or the folder the
    // download would make it in.
    std::filesystem::path at(destination);
    while (true) {
        if (const auto st = fs::stat(at.string(), true)) {
            if (st->type != fs::FileType::directory)
                return DestinationProblem::not_a_folder;
            break;
        } else if (st.error().code == ENOTDIR) {
            return DestinationProblem::not_a_folder;
        } else if (st.error().code != ENOENT) {
            return destination_problem_of(st.error().code);
        }
        if (!at.has_relative_path() || at.parent_path() == at)
            return std::nullopt;
        at = at.parent_path();
    }
    struct statvfs vfs {};
    if (::statvfs(at.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return DestinationProblem::read_only;
    if (::access(at.c_str(), W_OK | X_OK) != 0)
        return destination_problem_of(errno).value_or(DestinationProblem::no_permission);
    return std::nullopt;
}

}  // namespace qvx::download
