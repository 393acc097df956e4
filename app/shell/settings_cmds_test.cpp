/*
 * Drives the settings commands through a headless host and checks the answer, the live record, the
 * file on disk, the events and the autostart changes. Each test builds its own fixture, so no
 * state passes between them. The failure tests also check what must not have happened, such as an
 * event after a failed save.
 */
#include "app/shell/settings_cmds.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/persist.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/testing/read_whole_file.hpp"
#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::ShellFixture;
using Json = host::Json;
using Kind = host::HeadlessHost::Message::Kind;

// Built with the real writer, so these tests follow the factory record; its exact text is pinned
// by the writer's own tests.
Json defaults_json() {
    return settings_to_json(Settings{}).value();
}

TEST(SettingsCommands, GetAndDefaults) {
    ShellFixture shell;
    EXPECT_EQ(shell.invoke("qvx_settings_get").value.dump(), defaults_json().dump());
    // Changes the live record directly, without file or event, to show that get reads memory and
    // that defaults ignores it.
    shell.state().settings.with([](Settings& s) { s.apply_mode = ApplyModePreference::copy; });
    EXPECT_EQ(shell.invoke("qvx_settings_get").value["applyMode"], Json("copy"));
    EXPECT_EQ(shell.invoke("qvx_settings_defaults").value.dump(), defaults_json().dump());
    // Asking for the defaults must not reset the live record.
    EXPECT_EQ(settings_snapshot(shell.state()).apply_mode, ApplyModePreference::copy);
}

TEST(SettingsCommands, SetStoresSavesAndAnnouncesBeforeAnswering) {
    ShellFixture shell;
    // "Copy" has the wrong letter case, so it is read as the default `ask`. That is why `want`
    // leaves `apply_mode` alone, and why the answer must show the record as stored, not as sent.
    const host::Answer answer = shell.invoke(
        "qvx_settings_set",
        {{"settings",
          {{"applyMode", "Copy"}, {"startMinimized", true}, {"lastDownloadDestination", "/d"}}}});
    ASSERT_TRUE(answer.ok) << answer.value;
    Settings want;
    want.start_minimized = true;
    want.last_download_destination = "/d";
    EXPECT_EQ(answer.value.dump(), settings_to_json(want)->dump());
    EXPECT_EQ(settings_snapshot(shell.state()), want);
    EXPECT_EQ(read_whole_file(shell.config() / "settings.json"), settings_file_text(want).value());

    const auto journal = shell.host().journal();
    // Exactly two messages, the event ahead of the reply: a page that waits for the answer has
    // already been sent the new record.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, Kind::event);
    EXPECT_EQ(journal[0].name, "qvx://settings-changed");
    EXPECT_EQ(journal[0].value.dump(), answer.value.dump());
    EXPECT_EQ(journal[1].kind, Kind::reply);
    // `openAtLogin` was false before and after, so the host is not asked to change anything.
    EXPECT_TRUE(shell.host().autostart_changes().empty());
}

// Three calls, two changes: off to on enables, on to on does nothing, on to off disables.
TEST(SettingsCommands, StartAtSignInFollowsOnlyAChange) {
    ShellFixture shell;
    ASSERT_TRUE(shell.invoke("qvx_settings_set", {{"settings", {{"openAtLogin", true}}}}).ok);
    EXPECT_TRUE(shell.host().autostart_enabled());
    ASSERT_TRUE(shell
                    .invoke("qvx_settings_set",
                            {{"settings", {{"openAtLogin", true}, {"skipStamped", false}}}})
                    .ok);
    // An empty object is the factory record: start at sign-in goes off again.
    ASSERT_TRUE(shell.invoke("qvx_settings_set", {{"settings", Json::object()}}).ok);
    EXPECT_FALSE(shell.host().autostart_enabled());
    EXPECT_EQ(shell.host().autostart_changes(), (std::vector<std::string>{"enable", "disable"}));
    EXPECT_EQ(settings_snapshot(shell.state()), Settings{});
}

// The record is stored before the host is asked, so a refusal there neither undoes the setting nor
// fails the command.
TEST(SettingsCommands, AStartAtSignInFailureIsLoggedNotAnswered) {
    ShellFixture shell;
    shell.host().set_faults({.autostart_change = "autostart file refused"});
    EXPECT_TRUE(shell.invoke("qvx_settings_set", {{"settings", {{"openAtLogin", true}}}}).ok);
    EXPECT_TRUE(settings_snapshot(shell.state()).open_at_login);
    const std::string log = read_whole_file(shell.logs() / "activity.log").value_or("");
    // Compares the end of the log only, leaving whatever precedes the level mark on the line
    // unchecked.
    EXPECT_TRUE(log.ends_with(
        "[ERRO] não foi possível ajustar a abertura automática: autostart file refused\n"))
        << log;
}

// A number for a path is one of the few mismatches the reader rejects; a boolean or enumeration
// would have fallen back to its default and been stored.
TEST(SettingsCommands, RejectedArgumentChangesNothing) {
    ShellFixture shell;
    const host::Answer answer =
        shell.invoke("qvx_settings_set", {{"settings", {{"fixedDownloadDestination", 3}}}});
    EXPECT_FALSE(answer.ok);
    // An argument error is plain text, unlike a failed save, which answers an object with `code`
    // and `message`.
    EXPECT_TRUE(answer.value.is_string());
    EXPECT_EQ(settings_snapshot(shell.state()), Settings{});
    EXPECT_TRUE(shell.host().events().empty());
    EXPECT_FALSE(std::filesystem::exists(shell.config() / "settings.json"));
}

TEST(SettingsCommands, AFailedSaveAnswersIoAndKeepsThePreviousRecord) {
    ShellFixture shell;
    // Puts a regular file where the folder belongs, so writing settings.json below it fails with
    // "Not a directory", error 20 on Linux.
    std::ofstream(shell.config()) << "a file where the configuration folder should be";
    const host::Answer answer =
        shell.invoke("qvx_settings_set", {{"settings", {{"openAtLogin", true}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], Json("io"));
    EXPECT_EQ(answer.value["message"], Json("Not a directory (os error 20)"));
    EXPECT_TRUE(shell.host().events().empty());
    // The request did ask for a change of `openAtLogin`, so this shows that the store comes before
    // the autostart step.
    EXPECT_TRUE(shell.host().autostart_changes().empty());
    EXPECT_EQ(shell.invoke("qvx_settings_get").value.dump(), defaults_json().dump());
}

TEST(SettingsCommands, APathThatIsNotUnicodeCannotBeStored) {
    ShellFixture shell;
    // Arguments come as JSON, so such a path can only come from elsewhere (the download start).
    shell.state().settings.with(
        [](Settings& s) { s.fixed_download_destination = std::string("/m\xff"); });
    // The byte 0xff occurs nowhere in valid UTF-8, so the writer refuses the record before a file
    // is touched.
    EXPECT_FALSE(save_settings(shell.state()));
    const host::Answer answer = shell.invoke("qvx_settings_get");
    // The writer's text arrives as a bare string, not as an error object.
    EXPECT_EQ(answer.value, Json("path contains invalid UTF-8 characters"));
    Settings bad;
    bad.last_download_destination = std::string("\xfe");
    EXPECT_FALSE(emit_settings_changed(shell.app(), bad));
    EXPECT_TRUE(shell.host().events().empty());
}

}  // namespace
}  // namespace qvx::shell
