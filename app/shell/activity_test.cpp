/*
 * Checks what reaches the log file and the diagnostic log, when the file is rotated, and the exact
 * wording of the Portuguese texts. The file tests work in a temporary folder and look at the disk
 * afterwards, since the log reports no failure to its caller. Where diagnostic lines are compared,
 * the capture is set up before the first message is logged.
 */
#include "app/shell/activity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/shell/testing/diagnostic_capture.hpp"
#include "app/shell/testing/read_whole_file.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::shell {
namespace {

namespace stdfs = std::filesystem;

TEST(ActivityLog, CreatesItsFolderAndWritesOneLinePerEvent) {
    qvx::testing_support::TempDir dir;
    testing_support::DiagnosticCapture diag;
    ActivityLog log(dir.path() / "logs" / "deep" / "activity.log");
    log.info("");
    log.error("falhou: IMG\n0001.jpg\r\x1b");
    const std::string text = read_whole_file(log.path()).value();
    // In these raw strings \\n matches an escaped break, a backslash and an n, while \n matches
    // the line feed that ends a record. The first line keeps the space after its level although
    // its text is empty.
    const std::regex want(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] \n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[ERRO\] falhou: IMG\\n0001\.jpg\\r\\x1b\n)");
    EXPECT_TRUE(std::regex_match(text, want)) << text;
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "info quonderavelix_lib::activity ",
                  "warning quonderavelix_lib::activity falhou: IMG\\n0001.jpg\\r\\x1b",
              }));
}

TEST(DiagnosticLog, KeepsInfoAndAboveOnly) {
    testing_support::DiagnosticCapture diag;
    const auto persist = diagnostic_logger(kPersistTarget);
    // The whole list of lines is compared below, so a debug or trace message let through would
    // show up as an extra entry.
    persist->debug("dropped");
    persist->trace("dropped");
    persist->info("kept");
    persist->warn("kept too");
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"info quonderavelix_lib::persist kept",
                                                      "warning quonderavelix_lib::persist kept "
                                                      "too"}));
}

TEST(ActivityLog, RotatesOnlyAboveTwoMillionBytes) {
    for (const std::uint64_t size : {2'000'000u, 2'000'001u}) {
        qvx::testing_support::TempDir dir;
        const stdfs::path path = dir.path() / "activity.log";
        const stdfs::path old = dir.path() / "activity.old.log";
        std::ofstream(old) << "older generation";
        // The temporary stream is closed at the end of the statement, so all bytes are on disk
        // before the log reads the file's size.
        std::ofstream(path) << std::string(size, 'x');
        ActivityLog log(path);
        log.append("INFO", "next");
        const bool rotated = size > ActivityLog::kRotateAbove;
        // The older file holds 16 bytes, so 16 means it was left untouched, while 2,000,001 means
        // it was replaced and not added to.
        EXPECT_EQ(stdfs::file_size(old), rotated ? size : 16u);
        const std::string now = read_whole_file(path).value();
        // After a rotation the file holds just the new line: 19 characters of time and 13 for the
        // level, text and line feed, 32 in all.
        if (rotated)
            EXPECT_TRUE(now.ends_with(" [INFO] next\n") && now.size() < 100) << now;
        else
            EXPECT_GT(now.size(), size);
    }
}

TEST(ActivityLog, LostLinesAreSilent) {
    qvx::testing_support::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    ActivityLog log(dir.path() / "file" / "activity.log");  // below a regular file
    log.info("perdida");
    // A path that runs through a regular file counts as not found, so this overload of exists
    // answers false and does not throw.
    EXPECT_FALSE(stdfs::exists(dir.path() / "file" / "activity.log"));
}

TEST(ActivityText, StartAndEndLinesStayPortuguese) {
    EXPECT_EQ(activity_start_text(ActivityOperation::device_download, "iPhone (Apple Inc.)",
                                  "/home/ana/Fotos",
                                  {{"arquivos", "12"},
                                   {"excluir do aparelho", std::string(yes_no_text(false))},
                                   {"converter HEIC para JPG", "sim, mantendo o HEIC original"}}),
              "início: baixar do aparelho · origem: iPhone (Apple Inc.) · destino: "
              "/home/ana/Fotos · arquivos: 12 · excluir do aparelho: não · converter HEIC para "
              "JPG: sim, mantendo o HEIC original");
    // Only the end is compared: a detail's value is copied as given, parentheses included.
    EXPECT_TRUE(activity_start_text(ActivityOperation::drive_copy, "/media/x", "/d",
                                    {{"organização", "por data (byYearMonth)"}})
                    .ends_with("organização: por data (byYearMonth)"));
    EXPECT_EQ(activity_end_text(ActivityOperation::folder_rename, "3 renomeados"),
              "fim: renomear arquivos de uma pasta do computador · 3 renomeados");
    EXPECT_EQ(yes_no_text(true), "sim");
}

}  // namespace
}  // namespace qvx::shell
