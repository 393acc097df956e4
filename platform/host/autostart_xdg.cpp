#include "platform/host/autostart_xdg.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace qvx::host {

namespace {

std::string errno_text(std::string_view what, int code) {
    return fmt::format("{}: {} (os error {})", what, std::strerror(code), code);
}

// The Exec key's program argument: quoted when it holds a reserved character, with the
// characters that stay special inside quotes escaped, then escaped again as a desktop-entry
// string value; "%" is doubled as the field-code rules ask.
std::string exec_argument(std::string_view program) {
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

XdgAutostart::XdgAutostart(std::filesystem::path folder, std::string file_name,
                           std::string program, std::string name)
    : folder_(std::move(folder)),
      entry_(folder_ / file_name),
      program_(std::move(program)),
      name_(std::move(name)) {}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(entry_, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        return false;
    std::ifstream in(entry_);
    if (!in)
        return std::unexpected(errno_text(fmt::format("cannot read {}", entry_.string()), errno));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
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
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(errno_text(fmt::format("cannot write {}", temp.string()), errno));
    const char* data = text->data();
    std::size_t left = text->size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(errno_text(fmt::format("cannot write {}", temp.string()), code));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(temp.c_str(), entry_.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(fmt::format("cannot write {}", entry_.string()), code));
    }
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() const {
    if (::unlink(entry_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_text(fmt::format("cannot remove {}", entry_.string()), errno));
    return {};
}

}  // namespace qvx::host
