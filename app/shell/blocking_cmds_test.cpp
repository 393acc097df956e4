// The folder dialog, HEIC availability and driver repair commands.
#include <gtest/gtest.h>

#include <fstream>

#include "app/rename/heic_convert.hpp"
#include "app/shell/driver_repair.hpp"
#include "app/shell/testing/diagnostic_capture.hpp"
#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::shell {
namespace {

using host::Json;
using testing_support::ShellFixture;
namespace stdfs = std::filesystem;

bool logged(const testing_support::DiagnosticCapture& capture, std::string_view text) {
    for (const auto& line : capture.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(PickFolder, AnswersTheChoiceOrNull) {
    ShellFixture shell;
    const stdfs::path existing = shell.root() / "photos";
    stdfs::create_directories(existing);
    std::ofstream(shell.root() / "file.txt") << "x";

    shell.host().script_dialog_answer(std::nullopt);  // the user cancels
    EXPECT_EQ(shell.invoke("qvx_pick_folder").value, Json(nullptr));
    shell.host().script_dialog_answer(existing.string());
    EXPECT_EQ(
        shell.invoke("qvx_pick_folder", {{"title", "Destino"}, {"defaultPath", existing.string()}})
            .value,
        Json(existing.string()));
    shell.host().script_dialog_answer(std::string("/a/\xff\x62"));
    EXPECT_EQ(
        shell
            .invoke("qvx_pick_folder",
                    {{"title", nullptr}, {"defaultPath", (shell.root() / "file.txt").string()}})
            .value,
        Json("/a/\xef\xbf\xbd"
             "b"));
    shell.invoke("qvx_pick_folder", {{"defaultPath", (shell.root() / "gone").string()}});

    const auto shown = shell.host().dialogs_shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_FALSE(shown[0].title);
    EXPECT_FALSE(shown[0].default_path);
    EXPECT_EQ(shown[1].title, "Destino");
    EXPECT_EQ(shown[1].default_path, existing.string());
    EXPECT_FALSE(shown[2].title);
    EXPECT_FALSE(shown[2].default_path);  // a file is no starting folder
    EXPECT_FALSE(shown[3].default_path);  // nor a folder that is gone

    const auto bad = shell.invoke("qvx_pick_folder", {{"title", 5}});
    EXPECT_EQ(bad.value, Json("invalid args `title` for command `qvx_pick_folder`: invalid type: "
                              "integer `5`, expected a string"));
    EXPECT_EQ(shell.host().dialogs_shown().size(), 4u);
}

TEST(HeicAvailable, SaysYesWhereLibheifDecodesAndKeepsSaying) {
    // The test machine carries libheif with its HEVC decoder (the HEIC conversion tests convert
    // real files), so the only right answer here is true, asked once or again.
    ShellFixture shell;
    EXPECT_EQ(shell.invoke("qvx_heic_available").value, Json(true));
    EXPECT_EQ(shell.invoke("qvx_heic_available").value, Json(true));
}

class ScriptedRunner final : public ProcessRunner {
  public:
    std::vector<std::expected<int, std::string>> results;
    std::vector<std::vector<std::string>> runs;
    std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv,
                                                 bool elevated) override {
        EXPECT_TRUE(elevated);
        runs.push_back(argv);
        auto r = results.front();
        results.erase(results.begin());
        return r;
    }
};

TEST(DriverRepair, RemovesEveryApplePhoneOrStopsAtTheFirstFailure) {
    const device::UsbInstanceIds usb = [] {
        return std::vector<std::string>{"USB\\VID_05AC&PID_12A8\\AAA", "USB\\VID_18D1&PID_4EE1\\B",
                                        "USB\\VID_05AC&PID_8600\\C", "USB\\VID_05AC&PID_12AB\\DDD"};
    };
    const auto env = env::table_env({{"SystemRoot", "D:\\Win"}});
    {
        ScriptedRunner runner;
        runner.results = {0, 0};
        testing_support::DiagnosticCapture capture;
        EXPECT_TRUE(fix_apple_driver(usb, runner, env));
        ASSERT_EQ(runner.runs.size(), 2u);
        EXPECT_EQ(runner.runs[0],
                  (std::vector<std::string>{"D:\\Win\\System32\\pnputil.exe", "/remove-device",
                                            "\"USB\\VID_05AC&PID_12A8\\AAA\""}));
        EXPECT_TRUE(logged(capture,
                           "correção do driver: iPhone removido do Windows "
                           "(USB\\VID_05AC&PID_12AB\\DDD)"));
    }
    {
        ScriptedRunner runner;
        runner.results = {std::unexpected(std::string("pnputil.exe: not available")), 0};
        testing_support::DiagnosticCapture capture;
        EXPECT_FALSE(fix_apple_driver(usb, runner, env));
        EXPECT_EQ(runner.runs.size(), 1u);
        EXPECT_TRUE(logged(capture,
                           "correção do driver: pnputil não iniciou: pnputil.exe: not "
                           "available"));
    }
    {
        ScriptedRunner runner;
        runner.results = {3};
        testing_support::DiagnosticCapture capture;
        EXPECT_FALSE(fix_apple_driver(usb, runner, env::table_env({})));
        EXPECT_EQ(runner.runs[0][0], "C:\\Windows\\System32\\pnputil.exe");
        EXPECT_TRUE(logged(capture, "correção do driver: pnputil terminou com código 3"));
    }
    {
        ScriptedRunner runner;
        testing_support::DiagnosticCapture capture;
        EXPECT_FALSE(fix_apple_driver([] { return std::vector<std::string>{}; }, runner, env));
        EXPECT_TRUE(runner.runs.empty());
        EXPECT_TRUE(logged(capture, "correção do driver: nenhum iPhone no USB"));
    }
    // On this system the tool is not available: a phone present still ends in false.
    EXPECT_FALSE(fix_apple_driver(usb, system_process_runner(), env));
}

TEST(DriverRepair, TheCommandSaysItCouldNotRepairWhereTheToolIsMissing) {
    // Whatever the machine has on USB, the driver tool does not exist here: with no phone the
    // repair has nothing to do, with one the tool cannot start; both answer false, never an
    // error and never true.
    ShellFixture shell;
    const auto answer = shell.invoke("qvx_fix_apple_driver");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(false));
}

}  // namespace
}  // namespace qvx::shell
