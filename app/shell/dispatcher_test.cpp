/*
 * Checks the command dispatcher through a test shell whose host records the answers. Name matching
 * and the limits of the table come first, then the exact texts for bad arguments and a count of
 * answers over the whole table. The last tests go beneath the dispatcher, to the argument decoders
 * and to tasks that run beside the thread delivering commands.
 */
#include "app/shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <future>
#include <set>

#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::ShellFixture;
using Json = host::Json;

TEST(CommandTable, NamesAreUniqueAndOfTheMatchableLengths) {
    std::set<std::string_view> seen;
    for (const CommandEntry& entry : command_table()) {
        // `insert` reports false for a repeated name; the lookup returns the first match, so a
        // second entry of the same name could not be reached.
        EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
        EXPECT_GE(entry.name.size(), 8u);
        EXPECT_LE(entry.name.size(), 24u);
        // No command may have 9 or 10 bytes, which keeps those two groups empty for the lookups at
        // the end of the next test.
        EXPECT_NE(entry.name.size(), 9u);
        EXPECT_NE(entry.name.size(), 10u);
        EXPECT_TRUE(entry.name.starts_with("qvx_"));
        // Compares addresses, not contents: the lookup must return the table's own entry, so
        // `command_table` has to give the same storage on each call.
        EXPECT_EQ(find_command(entry.name), &entry);
    }
}

TEST(Dispatcher, OnlyExactNamesMatch) {
    ShellFixture shell;
    // Near misses of real names. "qvx_Version" has the 11 bytes of "qvx_version", so only the byte
    // comparison refuses it, while "qvx_" and the empty name fall below the minimum of 8 and never
    // reach a group.
    const std::string names[] = {
        "QVX_VERSION",  "qvx_Version", "qvx_version ", " qvx_version",
        "qvx_versions", "qvx_versio",  "qvx_",         "",
        "qvx_abcde",    "qvx_abcdef",  "qvx_quit\n",   "qvx_settings_get_",
    };
    for (const auto& name : names) {
        const host::Answer answer = shell.invoke(name);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.value, Json("Command " + name + " not found"));
    }
    EXPECT_TRUE(shell.host().exit_codes().empty());  // "qvx_quit\n" did not quit
    // With 9 and 10 bytes these pass the length bounds but meet an empty group, so the loop ends
    // at once and the result is null.
    EXPECT_FALSE(find_command("qvx_abcde"));
    EXPECT_FALSE(find_command("qvx_abcdef"));
}

TEST(Dispatcher, ArgumentErrorsArePlainTexts) {
    ShellFixture shell;
    struct Case {
        const char* command;
        Json args;
        const char* text;
    };
    // The texts must match to the letter. The string "1" is an invalid type for `jobId`, while -1
    // is an invalid value, being an integer out of range. A fault inside `settings` is still
    // reported under the argument's name, and an array of arguments counts as lacking the key.
    const Case cases[] = {
        {"qvx_open_path", Json::object(),
         "invalid args `path` for command `qvx_open_path`: command qvx_open_path missing "
         "required key path"},
        {"qvx_open_path",
         {{"path", 5}},
         "invalid args `path` for command `qvx_open_path`: invalid type: integer `5`, expected a "
         "string"},
        {"qvx_free_space",
         {{"path", nullptr}},
         "invalid args `path` for command `qvx_free_space`: invalid type: null, expected a "
         "string"},
        {"qvx_open_path", Json::array(),
         "invalid args `path` for command `qvx_open_path`: command qvx_open_path missing "
         "required key path"},
        {"qvx_job_cancel",
         {{"jobId", "1"}},
         "invalid args `jobId` for command `qvx_job_cancel`: invalid type: string \"1\", "
         "expected u64"},
        {"qvx_job_cancel",
         {{"jobId", -1}},
         "invalid args `jobId` for command `qvx_job_cancel`: invalid value: integer `-1`, "
         "expected u64"},
        {"qvx_settings_set",
         {{"settings", {{"fixedDownloadDestination", 7}}}},
         "invalid args `settings` for command `qvx_settings_set`: invalid type: integer `7`, "
         "expected a string"},
        {"qvx_settings_set",
         {{"settings", "x"}},
         "invalid args `settings` for command `qvx_settings_set`: invalid type: string \"x\", "
         "expected struct Settings"},
    };
    for (const auto& c : cases) {
        const host::Answer answer = shell.invoke(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.value, Json(c.text)) << c.command;
    }
    // A bytes payload has no keys to search, so its error differs from the one for a missing key.
    const host::Answer bytes = shell.host().invoke_bytes("qvx_open_path");
    EXPECT_EQ(bytes.value, Json("invalid args `path` for command `qvx_open_path`: command "
                                "qvx_open_path expected a value for key path but the IPC call "
                                "used a bytes payload"));
    // Keys a command does not decode are ignored; an absent optional argument is no error.
    EXPECT_TRUE(shell.invoke("qvx_job_cancel", {{"other", true}}).ok);
    // Null counts as absent for this optional argument, whereas the required `path` of
    // "qvx_free_space" above refuses it.
    EXPECT_TRUE(shell.invoke("qvx_job_cancel", {{"jobId", nullptr}}).ok);
}

TEST(Dispatcher, EveryKnownNameIsAnsweredExactlyOnce) {
    ShellFixture shell;
    for (const CommandEntry& entry : command_table())
        (void)shell.invoke(std::string(entry.name));
    // Some commands also send events; only the answers are counted.
    const auto journal = shell.host().journal();
    // Totals are compared, so one command left unanswered, or one answered twice, makes the count
    // differ from the table's size.
    const auto replies = std::count_if(journal.begin(), journal.end(), [](const auto& m) {
        return m.kind == host::HeadlessHost::Message::Kind::reply;
    });
    EXPECT_EQ(static_cast<std::size_t>(replies), command_table().size());
}

TEST(Arguments, EnumerationsFromTextOrOneKeyObject) {
    static constexpr std::string_view kResolutions[] = {"keepExisting", "keepIncoming", "keepBoth"};
    // The result is the position in the list of names: "keepBoth" is the third, hence 2.
    EXPECT_EQ(decode_unit_variant(Json("keepBoth"), kResolutions), 2u);
    EXPECT_EQ(decode_unit_variant(Json{{"keepIncoming", nullptr}}, kResolutions), 1u);
    EXPECT_EQ(decode_unit_variant(Json("KeepBoth"), kResolutions).error(),
              "unknown variant `KeepBoth`, expected one of `keepExisting`, `keepIncoming`, "
              "`keepBoth`");
    // The object form needs exactly one key with a null value; a value of 1 or a second key is
    // refused.
    EXPECT_FALSE(decode_unit_variant(Json{{"keepBoth", 1}}, kResolutions));
    EXPECT_FALSE(
        decode_unit_variant(Json{{"keepBoth", nullptr}, {"keepExisting", nullptr}}, kResolutions));
    EXPECT_FALSE(decode_unit_variant(Json(3), kResolutions));

    // Each element may use either form, and order and repeats are kept: three elements in, three
    // kinds out.
    EXPECT_EQ(deserialize_kinds(Json::parse(R"(["photo", {"other": null}, "photo"])")).value(),
              (std::vector<FileKind>{FileKind::photo, FileKind::other, FileKind::photo}));
    EXPECT_TRUE(deserialize_kinds(Json::array()).value().empty());
    EXPECT_EQ(deserialize_kinds(Json("photo")).error(),
              "invalid type: string \"photo\", expected a sequence");
    // One bad element fails the whole list instead of being skipped.
    EXPECT_FALSE(deserialize_kinds(Json::parse(R"(["photos"])")));
    EXPECT_FALSE(deserialize_kinds(Json::parse(R"([1])")));
}

TEST(Tasks, RunOnThePoolAndAnExceptionBecomesTheFailureValue) {
    ShellFixture shell;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    host::CommandRequest slow;
    slow.name = "slow";
    std::promise<host::Answer> slow_answer;
    // The reply writes to a local promise by reference, so the test must collect this answer
    // before it returns.
    slow.reply = host::Reply([&](host::Answer a) { slow_answer.set_value(std::move(a)); });
    run_as_task(shell.app(), std::move(slow), [released](const App&, host::CommandRequest& r) {
        released.wait();
        r.reply.resolve(Json("late"));
    });

    // A request-thread command answers while the task still waits.
    EXPECT_EQ(shell.invoke("qvx_version").value, Json("1.7.2"));

    host::CommandRequest failing;
    failing.name = "failing";
    std::promise<host::Answer> failing_answer;
    failing.reply = host::Reply([&](host::Answer a) { failing_answer.set_value(std::move(a)); });
    // The last argument turns the exception's text into an answer; true shows that "boom" arrived
    // unchanged.
    run_as_task(
        shell.app(), std::move(failing),
        [](const App&, host::CommandRequest&) { throw std::runtime_error("boom"); },
        [](host::Reply& reply, const std::string& what) { reply.resolve(Json(what == "boom")); });
    // This wait comes before the release, so it ends only if a second task can run while the first
    // is still blocked.
    EXPECT_EQ(failing_answer.get_future().get().value, Json(true));

    release.set_value();
    EXPECT_EQ(slow_answer.get_future().get().value, Json("late"));
}

}  // namespace
}  // namespace qvx::shell
