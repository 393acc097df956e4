/*
 * Exercises the application commands by name through a `ShellFixture`, then checks the answers
 * together with their effects on the fixture's folders, shared state and recording host. Files
 * placed where folders belong, and a fault set on the host, provoke the error answers. Tests that
 * compare translated text choose the interface language first, since the override is made outside
 * the fixture.
 */
#include "app/shell/app_cmds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/shell/history_store.hpp"
#include "app/shell/language.hpp"
#include "app/shell/persist.hpp"
#include "app/shell/testing/read_whole_file.hpp"
#include "app/shell/testing/shell_fixture.hpp"
#include "platform/fs.hpp"

namespace qvx::shell {
namespace {

using testing_support::ShellFixture;
using Json = host::Json;
namespace stdfs = std::filesystem;

// Builds the expected error value with `code` before `message`; the order counts because the JSON
// objects keep insertion order.
Json error(std::string_view code, std::string_view message) {
    return Json{{"code", code}, {"message", message}};
}

// Passing true to the override selects English and false selects Brazilian Portuguese. The second
// half shows that the language is read at each call, because the same fixture answers differently
// after the switch.
TEST(AppCommands, VersionInfoAndLanguageAgree) {
    override_ui_language(true);
    ShellFixture shell;
    EXPECT_EQ(shell.invoke("qvx_version").value, Json("1.7.2"));
    EXPECT_EQ(shell.invoke("qvx_language").value, Json("en"));
    const Json info = shell.invoke("qvx_app_info").value;
    // Comparing dumps rather than single fields also fixes the order of the keys and rules out
    // extra ones.
    EXPECT_EQ(info.dump(), Json({{"version", "1.7.2"},
                                 {"platform", "linux"},
                                 {"lang", "en"},
                                 {"provider", "none"},
                                 {"activityLogPath", (shell.logs() / "activity.log").string()},
                                 {"configDir", shell.config().string()}})
                               .dump());
    override_ui_language(false);
    EXPECT_EQ(shell.invoke("qvx_language").value, Json("pt-BR"));
    EXPECT_EQ(shell.invoke("qvx_app_info").value["lang"], Json("pt-BR"));
}

// The expected not-found message is in Portuguese, so the language is set before the commands run.
TEST(AppCommands, OpenAndRevealNeedAnExistingTarget) {
    override_ui_language(false);
    ShellFixture shell;
    const stdfs::path photo = shell.root() / "foto.jpg";
    std::ofstream(photo) << "x";
    const stdfs::path broken = shell.root() / "link";
    // The link itself exists but its target does not, which tells a check that follows links from
    // one that only looks at the name.
    stdfs::create_symlink(shell.root() / "absent", broken);

    EXPECT_TRUE(shell.invoke("qvx_open_path", {{"path", photo.string()}}).ok);
    EXPECT_TRUE(shell.invoke("qvx_reveal_path", {{"path", photo.string()}}).ok);
    const host::Answer missing = shell.invoke("qvx_open_path", {{"path", broken.string()}});
    EXPECT_EQ(missing.value, error("notFound", "Não encontrado: " + broken.string()));
    EXPECT_FALSE(shell.invoke("qvx_reveal_path", {{"path", ""}}).ok);
    // Only the two good calls are recorded: the broken link and the empty path were refused before
    // the host was asked.
    const std::vector<std::pair<std::string, std::string>> want{{"open", photo.string()},
                                                                {"reveal", photo.string()}};
    EXPECT_EQ(shell.host().opened(), want);

    // The path is valid here, so the error can only come from the host, and its text must reach
    // the page unchanged.
    shell.host().set_faults({.opener = "no handler for this file"});
    EXPECT_EQ(shell.invoke("qvx_open_path", {{"path", photo.string()}}).value,
              error("io", "no handler for this file"));
}

TEST(AppCommands, FreeSpaceWalksUpToAnExistingFolder) {
    ShellFixture shell;
    // None of the three levels exists, so the answer has to come from `shell.root()`, the nearest
    // folder that does.
    const stdfs::path missing_child = shell.root() / "not" / "yet" / "there";
    const Json got = shell.invoke("qvx_free_space", {{"path", missing_child.string()}}).value;
    ASSERT_TRUE(got.is_number_unsigned()) << got;
    const auto direct = fs::free_space(shell.root());
    ASSERT_TRUE(direct);
    // Free space moves while tests run; the same volume gives about the same figure.
    const auto diff = static_cast<double>(got.get<std::uint64_t>()) - static_cast<double>(*direct);
    // The difference is taken in floating point because an unsigned subtraction would wrap when
    // free space shrinks. The tolerance is 512 MiB, or 536,870,912 bytes.
    EXPECT_LT(std::abs(diff), 512.0 * 1024 * 1024);

    // An empty path and a relative one whose first folder is missing leave no existing folder to
    // measure, so the value is null.
    EXPECT_EQ(shell.invoke("qvx_free_space", {{"path", ""}}).value, Json(nullptr));
    EXPECT_EQ(shell.invoke("qvx_free_space", {{"path", "no-such-relative-dir/x"}}).value,
              Json(nullptr));
    EXPECT_TRUE(shell.invoke("qvx_free_space", {{"path", "/"}}).value.is_number());
}

TEST(AppCommands, OpenActivityLogCreatesAnEmptyLogOrKeepsTheOld) {
    ShellFixture shell;
    const stdfs::path log = shell.logs() / "activity.log";
    EXPECT_TRUE(shell.invoke("qvx_open_activity_log").ok);
    // The reader gives an optional, so equality with an empty text proves that the file exists as
    // well as that it is empty.
    EXPECT_EQ(read_whole_file(log), "");
    EXPECT_EQ(shell.host().opened().back(), std::make_pair(std::string("open"), log.string()));

    // Text is added between two calls to prove that opening the log again does not truncate it.
    std::ofstream(log, std::ios::app) << "kept\n";
    EXPECT_TRUE(shell.invoke("qvx_open_activity_log").ok);
    EXPECT_EQ(read_whole_file(log), "kept\n");
}

TEST(AppCommands, OpenActivityLogReportsAFolderThatCannotBeMade) {
    ShellFixture shell;
    // A regular file takes the log folder's place, so creating the folder must fail before the log
    // is opened.
    std::ofstream(shell.logs()) << "a file where the log folder should be";
    const host::Answer answer = shell.invoke("qvx_open_activity_log");
    EXPECT_EQ(answer.value["code"], Json("io"));
    // On Linux 17 is EEXIST and 20 is ENOTDIR; either is a fair report of a file standing where a
    // folder is needed.
    EXPECT_TRUE(answer.value["message"].get<std::string>().ends_with("(os error 17)") ||
                answer.value["message"].get<std::string>().ends_with("(os error 20)"))
        << answer.value;
    EXPECT_TRUE(shell.host().opened().empty());
}

// Each entry covers one case of the listing: B and F share the time 2000, C has a file but no name
// or time, D has only a name, and E has nothing.
HistoryStore sample_history() {
    HistoryStore h;
    h.devices["usb:05ac:B"] = {"iPhone", DateTime::from_unix(2000), {"a|1", "b|2"}};
    h.devices["usb:18d1:A"] = {"Pixel", DateTime::from_unix(1000), {"c|3"}};
    h.devices["usb:18d1:C"] = {std::nullopt, std::nullopt, {"d|4"}};
    h.devices["usb:18d1:D"] = {"Moto", std::nullopt, {}};
    h.devices["usb:0000:E"] = {std::nullopt, std::nullopt, {}};  // not listed
    h.devices["usb:18d1:F"] = {"Galaxy", DateTime::from_unix(2000), {}};
    return h;
}

TEST(AppCommands, KnownDevicesMostRecentFirst) {
    ShellFixture shell;
    shell.state().history.with([](HistoryStore& h) { h = sample_history(); });
    const Json rows = shell.invoke("qvx_known_devices").value;
    std::vector<std::string> keys;
    for (const auto& row : rows)
        keys.push_back(row["key"]);
    // F and B tie at 2000 and F comes first, although its key sorts after B's. A follows at 1000,
    // then C and D, which have no time.
    EXPECT_EQ(keys, (std::vector<std::string>{"usb:18d1:F", "usb:05ac:B", "usb:18d1:A",
                                              "usb:18d1:C", "usb:18d1:D"}));
    // Row 1 is B: its two file entries give the count 2, and 2000 seconds after the epoch is 33
    // minutes 20 seconds past midnight.
    EXPECT_EQ(rows[1].dump(), R"({"key":"usb:05ac:B","name":"iPhone","fileCount":2,)"
                              R"("lastDownload":"1970-01-01T00:33:20Z"})");
    // Row 3 is C, whose absent name is sent as null.
    EXPECT_EQ(rows[3]["name"], Json(nullptr));
}

TEST(AppCommands, ForgetAllDevicesSavesAnEmptyHistory) {
    ShellFixture shell;
    // Forgetting with nothing stored still writes the file, so an empty history on disk does not
    // depend on there having been devices.
    EXPECT_EQ(shell.invoke("qvx_forget_all_devices").value, Json::array());
    EXPECT_EQ(read_whole_file(shell.config() / "history.json"), "{\n  \"devices\": {}\n}");

    // The second round starts from a filled store and must leave both the memory and the file
    // empty.
    shell.state().history.with([](HistoryStore& h) { h = sample_history(); });
    EXPECT_EQ(shell.invoke("qvx_forget_all_devices").value, Json::array());
    EXPECT_EQ(shell.invoke("qvx_known_devices").value, Json::array());
    EXPECT_EQ(read_whole_file(shell.config() / "history.json"), "{\n  \"devices\": {}\n}");
}

TEST(AppCommands, ForgetAllDevicesThatCannotBeSavedKeepsThem) {
    ShellFixture shell;
    // With a regular file in place of the configuration folder, `history.json` cannot be written
    // there.
    std::ofstream(shell.config()) << "a file where the configuration folder should be";
    shell.state().history.with([](HistoryStore& h) { h = sample_history(); });
    const host::Answer answer = shell.invoke("qvx_forget_all_devices");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], Json("io"));
    // A failed save must leave the devices in memory, otherwise the list would look empty now and
    // return after a restart.
    EXPECT_EQ(shell.state().history.snapshot(), sample_history());
    // The log lives in another folder and can still be written. An absent log becomes empty text,
    // so the search below fails cleanly instead of reading a missing value.
    const std::string log = read_whole_file(shell.logs() / "activity.log").value_or("");
    EXPECT_NE(log.find("[ERRO] não foi possível gravar o histórico de aparelhos: "),
              std::string::npos)
        << log;
}

TEST(AppCommands, QuitStopsTheWatcherThenExits) {
    ShellFixture shell;
    // The signal is shared by the test, the thread and the stored watch, so the test can still
    // inspect it after quitting has dropped the watch.
    auto stop = std::make_shared<StopSignal>();
    // The thread is left to end on its own: it owns what it touches.
    std::thread watcher([stop] { stop->wait(); });
    shell.state().watch.with(
        [&](std::optional<DeviceWatch>& w) { w.emplace(stop, std::move(watcher)); });

    EXPECT_EQ(shell.invoke("qvx_quit").value, Json(nullptr));
    EXPECT_TRUE(stop->stopped());
    // Quitting must also empty the slot, so that a later quit finds no watch to stop.
    EXPECT_FALSE(shell.state().watch.with([](auto& w) { return w.has_value(); }));
    EXPECT_TRUE(shell.invoke("qvx_quit").ok);  // a second quit only asks again
    // The fixture's host records exit requests instead of ending the process; both quits ask for
    // code 0.
    EXPECT_EQ(shell.host().exit_codes(), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace qvx::shell
