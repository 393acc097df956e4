/*
 * Runs the autostart entry against real files in a temporary folder: the on/off round trip,
 * entries switched off by hand-written lines, the quoting of program paths, and a folder that
 * cannot be made. Results are compared as std::expected values, so an error never passes for
 * "off".
 */
#include "platform/host/autostart_xdg.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::host {
namespace {

using testing_support::TempDir;

// Gives an empty string when the file cannot be opened, which then fails the comparison with the
// expected text.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XdgAutostart, EnableWritesAnEntryAndDisableRemovesIt) {
    TempDir tmp;
    const XdgAutostart autostart(tmp.path() / "autostart", "com.quonderavelix.windows.desktop",
                                 "/opt/qvx/quonderavelix", "Quonderavelix");
    // The autostart folder does not exist yet; that too counts as off, not as an error.
    EXPECT_EQ(autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true);
    EXPECT_EQ(read(autostart.entry_path()),
              "[Desktop Entry]\nType=Application\nName=Quonderavelix\n"
              "Exec=/opt/qvx/quonderavelix\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // The temporary must be gone once the entry has been written.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "autostart" /
                                         "com.quonderavelix.windows.desktop.tmp"));
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable());  // already gone
}

TEST(XdgAutostart, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
    TempDir tmp;
    const XdgAutostart autostart(tmp.path(), "a.desktop", "/bin/a", "A");
    std::ofstream(tmp.path() / "a.desktop") << "[Desktop Entry]\nExec=/bin/a\nHidden=true\n";
    EXPECT_EQ(autostart.is_enabled(), false);
    std::ofstream(tmp.path() / "a.desktop")
        << "[Desktop Entry]\nExec=/bin/a\nX-GNOME-Autostart-enabled=false\n";
    EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgAutostart, ProgramPathsAreQuotedForTheExecKey) {
    struct Case {
        std::string program;
        std::string exec;
    };
    // In C++ escapes, the third case expects "/home/\\$x/q\\"v" in the file: one backslash from
    // quoting, doubled as a string value. The fourth doubles "%" and stays unquoted.
    const Case cases[] = {
        {"/usr/bin/qvx", "Exec=/usr/bin/qvx\n"},
        {"/home/a b/qvx", "Exec=\"/home/a b/qvx\"\n"},
        {"/home/$x/q\"v", "Exec=\"/home/\\\\$x/q\\\\\"v\"\n"},
        {"/home/100%/qvx", "Exec=/home/100%%/qvx\n"},
    };
    for (const auto& c : cases) {
        const auto text = autostart_entry_text(c.program, "Q");
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(c.exec), std::string::npos) << *text;
    }
    EXPECT_FALSE(autostart_entry_text("/a\nb", "Q"));
}

// A regular file stands where a parent folder is needed, so creating the folder fails whatever
// rights the test runs with.
TEST(XdgAutostart, AFolderThatCannotBeCreatedFailsWithAText) {
    TempDir tmp;
    std::ofstream(tmp.path() / "file") << "x";
    const XdgAutostart autostart(tmp.path() / "file" / "autostart", "a.desktop", "/bin/a", "A");
    const auto result = autostart.enable();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace qvx::host
