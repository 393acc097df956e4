// Starting a verified installer. The installer is written into a fresh folder private to the
// user (mode 0700) under a fixed name, never a name taken from the server, and started through
// the process-runner seam with the install mode's switch ("/passive" for "passive") and, when
// the application is to start again afterwards, "/relaunch" followed by "--" and the program's
// arguments. When it cannot be started its file and folder are removed. This system has no
// way to run the Windows installer, so the product's runner reports it as not available and
// installation takes its failure path. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/shell.hpp"

namespace qvx::update {

struct InstallRequest {
    std::span<const std::uint8_t> installer;  // the verified package
    std::string install_mode;                 // "passive"
    bool relaunch = false;
    std::vector<std::string> args;  // the program's arguments, handed on with the relaunch
};

class InstallerLauncher {
  public:
    virtual ~InstallerLauncher() = default;
    // Nothing once the installer has started; the reason otherwise.
    virtual std::expected<void, std::string> launch(const InstallRequest& request) = 0;
};

// The file name the installer is written under.
inline constexpr const char* kInstallerFileName = "quonderavelix-setup.exe";

class ProcessInstallerLauncher final : public InstallerLauncher {
  public:
    // Installers go into a new folder below `parent` (created 0700 when missing).
    ProcessInstallerLauncher(fs::Path parent, shell::ProcessRunner& runner)
        : parent_(std::move(parent)), runner_(runner) {}
    std::expected<void, std::string> launch(const InstallRequest& request) override;

  private:
    fs::Path parent_;
    shell::ProcessRunner& runner_;
};

// The installer's argument vector for `path`.
std::vector<std::string> installer_argv(const std::string& path, const InstallRequest& request);

}  // namespace qvx::update
