// Start at sign-in for the current user, the desktop-independent way: a desktop entry in the
// user's XDG autostart folder ($XDG_CONFIG_HOME/autostart). The entry starts the program with
// no arguments. Each call reads or writes the file afresh, so calls from several threads are
// safe as long as they do not race on enabling and disabling at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qvx::host {

class XdgAutostart {
  public:
    // `folder`: the autostart folder; `file_name`: the entry's name ("<id>.desktop");
    // `program`: the absolute path of the executable; `name`: the application's name.
    XdgAutostart(std::filesystem::path folder, std::string file_name, std::string program,
                 std::string name);

    const std::filesystem::path& entry_path() const { return entry_; }

    // True when the entry exists and is not switched off ("Hidden=true" or
    // "X-GNOME-Autostart-enabled=false"). A missing entry is false; an entry that exists but
    // cannot be read is an error.
    std::expected<bool, std::string> is_enabled() const;

    // Writes the entry (a temporary beside it, renamed over it), creating the folder.
    std::expected<void, std::string> enable() const;

    // Removes the entry; a missing entry is no error.
    std::expected<void, std::string> disable() const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path entry_;
    std::string program_;
    std::string name_;
};

// The desktop entry's text for `program` started with no arguments. Fails for a program path
// that a desktop entry cannot hold (a line break).
std::expected<std::string, std::string> autostart_entry_text(std::string_view program,
                                                             std::string_view name);

}  // namespace qvx::host
