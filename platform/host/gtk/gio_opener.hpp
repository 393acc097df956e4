// The opener over GIO: a path opened with the program the desktop associates with it, and an
// item shown selected in the file manager (through the freedesktop FileManager1 interface on
// the session bus, else by opening the folder that holds it). Safe from any thread; each call
// may block briefly while the desktop answers.
#pragma once

#include <string>

#include "platform/host/host.hpp"
#include "platform/shell.hpp"

namespace qvx::host {

// Fails with GIO's text (no program for the file's type, the file is gone...).
Status gio_open_path(const std::string& path);

// `path` is made absolute first. Fails with GIO's text when neither way works.
Status gio_reveal_path(const std::string& path);

// The two as the shell's opener.
class GioOpener final : public shell::Opener {
  public:
    std::expected<void, std::string> open(const std::string& path) override {
        return gio_open_path(path);
    }
    std::expected<void, std::string> reveal(const std::string& path) override {
        return gio_reveal_path(path);
    }
};

}  // namespace qvx::host
