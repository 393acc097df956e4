/*
 * Builds the text of a desktop entry and keeps one such file on disk, whose presence and
 * switch-off lines are the whole on/off state. Enabling builds the text first, then makes the
 * folder, then replaces the file, so a program path that cannot be written down fails before the
 * disk is touched. The query reads that file back line by line, and disabling unlinks it. Failures
 * come back as texts that name the path concerned.
 */
#include "platform/host/autostart_xdg.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/fs_own.hpp"

namespace qvx::host {

namespace {

// A desktop entry is a few lines; anything longer is not ours.
constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;

std::string errno_text(std::string_view what, int code) {
    return fmt::format("{}: {}", what, fs::os_error_text(code));
}

// The Exec key's program argument: quoted when it holds a reserved character, with the
// characters that stay special inside quotes escaped, then escaped again as a desktop-entry
// string value; "%" is doubled as the field-code rules ask.
std::string exec_argument(std::string_view program) {
    // "%" is not in this set: it needs doubling in the second pass, but no quotes.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    if (program.find_first_of(kReserved) == std::string_view::npos) {
        arg = program;
    } else {
        arg = "\"";
        for (char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    // The second pass runs over the finished argument, so the backslashes added above are doubled
    // too: a "$" inside quotes becomes \$ and then \\$ in the file. A reader undoes the two layers
    // in the opposite order.
    std::string out;
    for (char c : arg) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> autostart_entry_text(std::string_view program,
                                                             std::string_view name) {
    // A line break would end the Exec line early and turn the rest of the path into a line of its
    // own.
    if (program.find_first_of("\n\r") != std::string_view::npos)
        return std::unexpected(
            std::string("the program's path holds a line break; it cannot start at sign-in"));
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        name, exec_argument(program));
}

// entry_ is built from the member folder_, as the parameter has been moved from by then; this
// relies on folder_ being declared before entry_.
XdgAutostart::XdgAutostart(std::filesystem::path folder, std::string file_name, std::string program,
                           std::string name)
    : folder_(std::move(folder)),
      entry_(folder_ / file_name),
      program_(std::move(program)),
      name_(std::move(name)) {}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
    // The entry is ours: a link, FIFO or folder at its name is reported, never followed.
    const auto text = fs::read_own_file(entry_, kMaxEntryBytes);
    // Tested before the general error below, so that a missing entry means "off" and not a
    // failure.
    if (!text && text.error().code == ENOENT)
        return false;
    if (!text)
        return std::unexpected(
            errno_text(fmt::format("cannot read {}", entry_.string()), text.error().code));
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a newline gives npos: substr then takes all that is left, and the
        // whole rest is removed, which ends the loop.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Whole lines are compared, and one match anywhere in the file is enough to count as off.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

std::expected<void, std::string> XdgAutostart::enable() const {
    auto text = autostart_entry_text(program_, name_);
    if (!text)
        return std::unexpected(text.error());
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec)
        return std::unexpected(fmt::format("cannot create {}: {}", folder_.string(), ec.message()));
    auto temp = entry_;
    temp += ".tmp";
    if (auto written = fs::write_own_file_atomically(entry_, temp, *text); !written)
        return std::unexpected(
            errno_text(fmt::format("cannot write {}", entry_.string()), written.error().code));
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() const {
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_text(fmt::format("cannot remove {}", entry_.string()), errno));
    return {};
}

}  // namespace qvx::host
