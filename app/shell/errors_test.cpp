/*
 * Pins down the JSON form of errors, their texts in both languages and the system's wording for
 * error numbers. The language is switched through a process-wide override, so a test that depends
 * on it sets it first.
 */
#include "app/shell/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "app/shell/language.hpp"

namespace qvx::shell {
namespace {

TEST(CmdError, JsonHasCodeThenMessage) {
    const Json j = cmd_error_to_json({"busy", "x"});
    EXPECT_EQ(j.dump(), R"({"code":"busy","message":"x"})");
    // A message with bytes that are not UTF-8 keeps its code; the bytes show as U+FFFD.
    EXPECT_EQ(cmd_error_to_json({"io", "bad \xff"}).dump(),
              "{\"code\":\"io\",\"message\":\"bad \xef\xbf\xbd\"}");
}

TEST(CmdError, TextsFollowTheLanguage) {
    struct Case {
        // The table holds functions, not finished errors, because the message is fixed when the
        // error is built and must be made after each language switch.
        CmdError (*make)();
        const char* code;
        const char* pt;
        const char* en;
    };
    const Case cases[] = {
        {no_session_error, "noSession", "Nenhum aparelho aberto.", "No device is open."},
        {job_busy_error, "busy",
         "Outra operação está em andamento. Aguarde ela terminar ou cancele.",
         "Another operation is in progress. Wait for it to finish or cancel it."},
        {device_busy_error, "busy", "O aparelho ainda está sendo lido. Tente de novo em instantes.",
         "The device is still being read. Try again in a moment."},
        {no_provider_error, "noProvider",
         "Este computador não tem acesso a aparelhos pelo cabo nesta versão.",
         "This computer has no cable access to devices in this version."},
        {no_summary_error, "noSummary", "Nada foi aplicado nesta pasta ainda.",
         "Nothing has been applied to this folder yet."},
    };
    for (const bool english : {false, true}) {
        override_ui_language(english);
        for (const auto& c : cases) {
            const CmdError e = c.make();
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.message, english ? c.en : c.pt);
        }
        // An empty item still leaves the prefix with its colon and space.
        EXPECT_EQ(not_found_error("").message, english ? "Not found: " : "Não encontrado: ");
        EXPECT_EQ(invalid_argument_error("ids").message,
                  english ? "Invalid argument: ids" : "Argumento inválido: ids");
    }
}

TEST(CmdError, IoTextIsTheSystemsOwn) {
    override_ui_language(true);
    // ENOTDIR is 20 on Linux, and that number appears in the expected text.
    const CmdError e = io_cmd_error(fs::OsError{ENOTDIR});
    EXPECT_EQ(e.code, "io");
    EXPECT_EQ(e.message, "Not a directory (os error 20)");
    // An error code of the generic category must get the same form of text, with its number, as
    // the system error above.
    EXPECT_EQ(io_cmd_error(std::error_code(ENOENT, std::generic_category())).message,
              "No such file or directory (os error 2)");
}

TEST(FileErrors, WrittenAsAListOfNameAndMessage) {
    Json payload = Json::object();
    write_file_errors_field(payload, "errors", {});
    write_file_errors_field(payload, "conversionErrors", {{"a\"b.jpg", "x\ny"}});
    // Keys keep the order in which they were written; sorted output would put "conversionErrors"
    // before "errors". The quote and the line break inside the values must come out escaped.
    EXPECT_EQ(payload.dump(),
              R"({"errors":[],"conversionErrors":[{"name":"a\"b.jpg","message":"x\ny"}]})");
}

}  // namespace
}  // namespace qvx::shell
