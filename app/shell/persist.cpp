/*
 * Saves and loads configuration files through the platform's own-file calls, sorting read failures
 * into damaged entries and ones to leave alone. A read ends as bytes, as damaged with a reason, or
 * as unreadable, and only the damaged kind leads to the entry being renamed. The text of the NUL
 * check travels the same way, as the reason in the warning.
 */
#include "app/shell/persist.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fs_own.hpp"

namespace qvx::shell {

fs::Result<void> write_file_atomically(const fs::Path& target, std::string_view bytes) {
    const fs::Path folder = target.parent_path();
    if (!folder.empty()) {
        if (auto made = fs::create_dirs(folder); !made)
            return made;
    }
    fs::Path temp = target;
    // += adds to the last component without a separator, so the temporary lies in the target's own
    // folder.
    temp += ".tmp";
    return fs::write_own_file_atomically(target, temp, bytes);
}

ConfigBytes read_config_file(const fs::Path& path, std::uint64_t max_bytes) {
    ConfigBytes out;
    auto bytes = fs::read_own_file(path, max_bytes);
    if (bytes) {
        out.state = ConfigBytes::State::bytes;
        out.bytes = std::move(*bytes);
        return out;
    }
    switch (bytes.error().code) {
        case ELOOP:
            out.error = "a symbolic link, not a file";
            break;
        case EINVAL:
        case ENXIO:
            out.error = "not a regular file";
            break;
        case EFBIG:
            out.error = fmt::format("larger than {} bytes", max_bytes);
            break;
        default:  // missing, denied, a folder, a read error: left alone
            // The state is still its initial unreadable.
            return out;
    }
    out.state = ConfigBytes::State::damaged;
    return out;
}

std::optional<std::string> nul_byte_error(std::string_view bytes) {
    const std::size_t at = bytes.find('\0');
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view before = bytes.substr(0, at);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return fmt::format("NUL byte in the text at line {} column {}", line, column);
}

void set_aside_damaged_file(const fs::Path& path, const std::string& error) {
    diagnostic_logger(kPersistTarget)
        ->warn("{} ilegível ({}); usando o padrão", path.string(), error);
    fs::Path aside = path;
    aside += ".corrompido";
    // rename() moves a link or FIFO itself, never what a link points to.
    (void)fs::rename_replace(path, aside);
}

}  // namespace qvx::shell
