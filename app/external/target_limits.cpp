/*
 * Checks whether a file can be stored under a destination folder before it is written there, and
 * words the outcome for the user in Portuguese or English. The check is pure arithmetic on byte
 * lengths and an optional file size, so it touches no disk. Its result, together with the same
 * limits, goes to the text function, either directly or through the JSON warning. The remaining
 * functions word failures found elsewhere: a replacement that cannot be staged, and a destination
 * folder that could not be created.
 */
#include "app/external/target_limits.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "app/external/file_transfer.hpp"
#include "app/shell/language.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

std::optional<LimitProblem> limit_problem(const fs::FileSystemLimits& limits,
                                          const std::filesystem::path& destination,
                                          std::string_view relative,
                                          std::optional<std::uint64_t> bytes) {
    // Outlives the loop on purpose: after the last pass it holds the final component, which the
    // temporary-name sum below needs.
    std::string_view name;
    // The <= gives an empty path one pass with an empty name; at the end, slash becomes size(), so
    // pos passes it and the loop stops.
    for (std::size_t pos = 0; pos <= relative.size();) {
        std::size_t slash = relative.find('/', pos);
        if (slash == std::string_view::npos)
            slash = relative.size();
        name = relative.substr(pos, slash - pos);
        if (name.size() > limits.name_bytes)
            return LimitProblem::name_too_long;
        pos = slash + 1;
    }
    const std::string& base = destination.native();
    // A separator is counted only when the base lacks one: "/mnt/usb" with "a/b.jpg" gives 8 + 1 +
    // 7 = 16, and "/mnt/usb/" gives 9 + 0 + 7 = 16. Taking off the 5 bytes of "b.jpg" leaves 11
    // for the folder, to which the temporary name's length is added.
    const std::size_t target =
        base.size() + (base.empty() || base.back() == '/' ? 0 : 1) + relative.size();
    // The file is first written under a temporary name beside the target.
    const std::size_t temporary = target - name.size() + temporary_copy_name_bytes(name.size());
    if (std::max(target, temporary) > limits.path_bytes)
        return LimitProblem::path_too_long;
    // An unknown size or an absent limit skips this check, and a file of exactly the limit passes.
    if (bytes && limits.file_bytes && *bytes > *limits.file_bytes)
        return LimitProblem::file_too_large;
    return std::nullopt;
}

std::optional<LimitProblem> limit_problem(const fs::FileSystemLimits& limits,
                                          const std::filesystem::path& destination,
                                          const std::filesystem::path& relative,
                                          std::optional<std::uint64_t> bytes) {
    // The explicit string_view selects the overload above; a plain std::string converts equally
    // well to a path, making the call ambiguous.
    return limit_problem(limits, destination, std::string_view(relative.native()), bytes);
}

std::string limit_problem_text(LimitProblem problem, const fs::FileSystemLimits& limits) {
    switch (problem) {
        case LimitProblem::name_too_long:
            // The format is picked at run time, so placeholders go unchecked at compile time; both
            // translations must match the arguments or fmt throws.
            return fmt::format(
                fmt::runtime(shell::pick(
                    "nome longo demais para o sistema de arquivos do destino (mais de {} "
                    "bytes)",
                    "name too long for the destination's file system (over {} bytes)")),
                limits.name_bytes);
        case LimitProblem::path_too_long:
            return fmt::format(
                fmt::runtime(shell::pick("caminho longo demais para o sistema (mais de {} bytes)",
                                         "path too long for the system (over {} bytes)")),
                limits.path_bytes);
        case LimitProblem::file_too_large:
            return fmt::format(
                fmt::runtime(shell::pick(
                    "arquivo grande demais para o sistema de arquivos do destino (no "
                    "máximo {} bytes por arquivo)",
                    "file too large for the destination's file system (at most {} bytes "
                    "per file)")),
                limits.file_bytes.value_or(0));
    }
    return {};
}

std::string replacement_too_long_text(std::string_view name) {
    return fmt::format(
        fmt::runtime(shell::pick(
            "substituir {}: o nome é longo demais para gravar a foto nova ao lado da antiga "
            "antes de substituí-la; nada foi alterado. Escolha manter as duas",
            "replace {}: the name is too long to write the new photo beside the old one before "
            "it replaces it; nothing was changed. Choose keep both")),
        unicode::lossy_utf8(name));
}

shell::CmdError destination_not_made_error(const fs::OsError& error) {
    // Only the error is at hand here, so default-constructed limits supply the figure shown.
    return destination_not_made_error(
        error.code == ENAMETOOLONG
            ? limit_problem_text(LimitProblem::path_too_long, fs::FileSystemLimits{})
            : error.message());
}

shell::CmdError destination_not_made_error(std::string_view reason) {
    return shell::io_cmd_error_text(
        fmt::format("{}: {}",
                    shell::pick("A pasta de destino não pôde ser criada",
                                "The destination folder could not be made"),
                    reason));
}

host::Json limit_warning(const std::string& id, const std::string& path, LimitProblem problem,
                         const fs::FileSystemLimits& limits) {
    host::Json out = host::Json::object();
    out["id"] = id;
    out["path"] = path;
    switch (problem) {
        case LimitProblem::name_too_long:
            // These codes stay the same in both languages, unlike the message.
            out["problem"] = "nameTooLong";
            break;
        case LimitProblem::path_too_long:
            out["problem"] = "pathTooLong";
            break;
        case LimitProblem::file_too_large:
            out["problem"] = "fileTooLarge";
            break;
    }
    out["message"] = limit_problem_text(problem, limits);
    return out;
}

}  // namespace qvx::external
