#include "qvx-core/log_records.hpp"

#include <gtest/gtest.h>

#include "qvx-core/rename_log.hpp"

namespace qvx {
namespace {

// One log, as written and as editors and spreadsheets save it again: the same records.
TEST(LogRecords, ALogSavedAgainHoldsTheSameRecords) {
    const std::string written = std::string(kUtf8Bom) + "acao,original,destino\n" +
                                log_line("rename", "a,b.jpg", "x.jpg") +
                                log_line("delete", "-x.jpg", std::nullopt) +
                                log_line("rename", "say \"hi\".jpg", "line\nfeed.jpg");
    const std::vector<LogRecord> expected = {{"acao", "original", "destino"},
                                             {"rename", "a,b.jpg", "x.jpg"},
                                             {"delete", "'-x.jpg"},
                                             {"rename", "say \"hi\".jpg", "line\nfeed.jpg"}};
    const std::string crlf = [&] {
        std::string out;
        bool quoted = false;
        for (const char c : written) {
            quoted ^= c == '"';
            if (c == '\n' && !quoted)
                out += '\r';
            out += c;
        }
        return out;
    }();
    for (const std::string& text :
         {written, written.substr(kUtf8Bom.size()), written.substr(0, written.size() - 1), crlf,
          crlf + "\r\n\r\n",
          std::string("\"acao\",\"original\",\"destino\"\r\"rename\",\"a,b.jpg\",\"x.jpg\",,\r"
                      "delete,'-x.jpg\r\"rename\",\"say \"\"hi\"\".jpg\",\"line\nfeed.jpg\"")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(log_records(text), expected);
        EXPECT_TRUE(log_begins_with(text, log_start_of(written)));
    }
}

TEST(LogRecords, AnotherRunsLogOrAnEditedRunLineIsNotTheRunsStart) {
    const std::string run = "acao,original,destino\nrename,a.jpg,b.jpg\n";
    const LogStart start = log_start_of(run);
    EXPECT_TRUE(log_begins_with(run + "undo-start,#1,\nrename,b.jpg,c.jpg\n", start));
    EXPECT_FALSE(log_begins_with("acao,original,destino\nrename,a.jpg,c.jpg\n", start));
    EXPECT_FALSE(log_begins_with("acao,original,destino\n", start));
    EXPECT_FALSE(log_begins_with("", start));
}

TEST(LogRecords, ANameTakesBackTheApostropheOfTheFormulaGuard) {
    EXPECT_EQ(log_name("'-x.jpg"), "-x.jpg");
    EXPECT_EQ(log_name("'=1.jpg"), "=1.jpg");
    EXPECT_EQ(log_name("'a.jpg"), "'a.jpg");
    EXPECT_EQ(log_name("a.jpg"), "a.jpg");
}

}  // namespace
}  // namespace qvx
