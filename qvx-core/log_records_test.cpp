/*
 * Checks that a run is still recognised in its rename log after the text was saved in another
 * layout, and that real changes to its lines are noticed. Most tests take a LogStart from the
 * run's own text, then hand altered copies to log_records, log_holds_run or run_records_missing. A
 * copy that differs only in separators, line ends, quoting, order or added columns must give the
 * same answer as the original; one with a changed or missing run line must not. log_name is tested
 * apart, because records keep the apostrophe of the formula guard.
 */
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
    // The delete record has two fields because its empty destination is left out, and its name
    // still carries the apostrophe, which log_records does not take off.
    const std::vector<LogRecord> expected = {{"acao", "original", "destino"},
                                             {"rename", "a,b.jpg", "x.jpg"},
                                             {"delete", "'-x.jpg"},
                                             {"rename", "say \"hi\".jpg", "line\nfeed.jpg"}};
    const std::string crlf = [&] {
        std::string out;
        bool quoted = false;
        for (const char c : written) {
            // A doubled quote flips the flag twice and so leaves it as it was. The line feed
            // inside "line\nfeed.jpg" is met while the flag is set and gets no CR, since it
            // belongs to the name and not to the line end.
            quoted ^= c == '"';
            if (c == '\n' && !quoted)
                out += '\r';
            out += c;
        }
        return out;
    }();
    // Cutting one character removes just the last line feed. The blank lines at the end must add
    // no records, and the spare commas after x.jpg no fields.
    for (const std::string& text :
         {written, written.substr(kUtf8Bom.size()), written.substr(0, written.size() - 1), crlf,
          crlf + "\r\n\r\n",
          std::string("\"acao\",\"original\",\"destino\"\r\"rename\",\"a,b.jpg\",\"x.jpg\",,\r"
                      "delete,'-x.jpg\r\"rename\",\"say \"\"hi\"\".jpg\",\"line\nfeed.jpg\"")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(log_records(text), expected);
        // The start is taken from the written text each time, so a text passes by its records and
        // not by matching itself.
        EXPECT_TRUE(log_holds_run(text, log_start_of(written)));
    }
}

// Lines that follow the run leave the match intact, but one changed destination, a header alone or
// an empty text breaks it.
TEST(LogRecords, AnotherRunsLogOrAnEditedRunLineIsNotTheRunsStart) {
    const std::string run = "acao,original,destino\nrename,a.jpg,b.jpg\n";
    const LogStart start = log_start_of(run);
    EXPECT_TRUE(log_holds_run(run + "undo-start,#1,\nrename,b.jpg,c.jpg\n", start));
    EXPECT_FALSE(log_holds_run("acao,original,destino\nrename,a.jpg,c.jpg\n", start));
    EXPECT_FALSE(log_holds_run("acao,original,destino\n", start));
    EXPECT_FALSE(log_holds_run("", start));
}

// A log as a spreadsheet saves it in Portuguese (and most of Europe) or as tabs, sorted, with a
// comment line, the header in capitals, or a column added before or after: the same records, and
// lines the program adds afterwards with commas read as written.
TEST(LogRecords, ALogSavedByASpreadsheetHoldsTheRunsRecords) {
    const std::string run =
        std::string(kUtf8Bom) + "acao,original,destino\n" + log_line("rename", "a;b.jpg", "x.jpg") +
        log_line("rename", "c,d.jpg", "y.jpg") + log_line("delete", "-x.jpg", std::nullopt);
    const LogStart start = log_start_of(run);
    // These lines use commas whatever the saved text uses. In the undo-rename line the comma comes
    // first, so the ';' in a;b.jpg stays part of the name.
    const std::string added = "undo-start,#00000000000000ab,\nundo-rename,x.jpg,a;b.jpg\n";
    const std::vector<LogRecord> undo_lines = {{"undo-start", "#00000000000000ab"},
                                               {"undo-rename", "x.jpg", "a;b.jpg"}};
    const std::vector<LogRecord> in_order = {{"acao", "original", "destino"},
                                             {"rename", "a;b.jpg", "x.jpg"},
                                             {"rename", "c,d.jpg", "y.jpg"},
                                             {"delete", "'-x.jpg"}};
    struct Saved {
        const char* how;
        std::string text;
        std::vector<LogRecord> records;  // before the program's own lines
    };
    const std::string bom(kUtf8Bom);
    const std::vector<Saved> table = {
        {"semicolons, CRLF, byte order mark",
         bom + "acao;original;destino\r\nrename;\"a;b.jpg\";x.jpg\r\nrename;c,d.jpg;y.jpg\r\n"
               "delete;\"'-x.jpg\";\r\n",
         in_order},
        {"tabs",
         "acao\toriginal\tdestino\nrename\ta;b.jpg\tx.jpg\nrename\tc,d.jpg\ty.jpg\n"
         "delete\t'-x.jpg\t\n",
         in_order},
        {"sorted, header kept on top",
         "acao;original;destino\ndelete;'-x.jpg;\nrename;\"a;b.jpg\";x.jpg\nrename;c,d.jpg;y.jpg\n",
         {in_order[0], in_order[3], in_order[1], in_order[2]}},
        {"a comment line on top, header in capitals",
         "# fotos de julho\r\nACAO,ORIGINAL,DESTINO\r\nrename,a;b.jpg,x.jpg\r\n"
         "rename,\"c,d.jpg\",y.jpg\r\ndelete,'-x.jpg,\r\n",
         {{"# fotos de julho"}, in_order[0], in_order[1], in_order[2], in_order[3]}},
        {"a column added after",
         "acao;original;destino;nota\nrename;\"a;b.jpg\";x.jpg;praia\n"
         "rename;c,d.jpg;y.jpg;\ndelete;'-x.jpg;;ok\n",
         in_order},
        {"a column added before",
         "n;Acao;Original;Destino\n1;rename;\"a;b.jpg\";x.jpg\n2;rename;c,d.jpg;y.jpg\n"
         "3;delete;'-x.jpg;\n",
         in_order},
    };
    // Each saved text ends with a line end, so the added lines start on a line of their own. Under
    // a ';' or tab header they do not share its separator and are read by the written order, which
    // matters most where an extra first column shifts the header's columns.
    for (const Saved& saved : table) {
        SCOPED_TRACE(saved.how);
        EXPECT_EQ(log_records(saved.text), saved.records);
        EXPECT_TRUE(log_holds_run(saved.text, start));
        const std::string later = saved.text + added;
        auto records = saved.records;
        records.insert(records.end(), undo_lines.begin(), undo_lines.end());
        EXPECT_EQ(log_records(later), records);
        EXPECT_TRUE(log_holds_run(later, start));
    }
}

// What changed in a log is counted: a run line edited or deleted, or a log of another run.
TEST(LogRecords, TheRunsLinesALogNoLongerHoldsAreCounted) {
    // The b.jpg line is there twice on purpose: repeated records are counted one by one. When one
    // of the two becomes Y.jpg, the other still matches and 1 is missing, which also shows that
    // letter case counts in names. The header is not counted, so an empty log misses 3.
    const std::string run =
        "acao,original,destino\nrename,a.jpg,x.jpg\nrename,b.jpg,y.jpg\nrename,b.jpg,y.jpg\n";
    const LogStart start = log_start_of(run);
    EXPECT_EQ(run_records_missing(run, start), 0u);
    EXPECT_EQ(
        run_records_missing("rename,b.jpg,y.jpg\nrename,a.jpg,x.jpg\nrename,b.jpg,y.jpg\n", start),
        0u);  // the header taken out
    EXPECT_EQ(run_records_missing("acao;original;destino\nrename;a.jpg;x.jpg\n"
                                  "rename;b.jpg;y.jpg\nrename;b.jpg;Y.jpg\n",
                                  start),
              1u);
    EXPECT_EQ(run_records_missing("acao,original,destino\nrename,a.jpg,x.jpg\n", start), 2u);
    EXPECT_EQ(run_records_missing("acao,original,destino\nrename,c.jpg,z.jpg\n", start), 3u);
    EXPECT_EQ(run_records_missing("", start), 3u);
}

// The apostrophe goes only when the character after it would start a formula, as '-' and '=' do;
// in 'a.jpg it is part of the name.
TEST(LogRecords, ANameTakesBackTheApostropheOfTheFormulaGuard) {
    EXPECT_EQ(log_name("'-x.jpg"), "-x.jpg");
    EXPECT_EQ(log_name("'=1.jpg"), "=1.jpg");
    EXPECT_EQ(log_name("'a.jpg"), "'a.jpg");
    EXPECT_EQ(log_name("a.jpg"), "a.jpg");
}

}  // namespace
}  // namespace qvx
