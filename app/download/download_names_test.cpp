// The names a download writes, at and around the limit of a safe name (200 bytes), for letters
// of one to eight bytes: "keep new" puts the incoming photo over exactly the file the clash
// showed (never over another one whose name a cut temporary would have named), "keep both" and
// twins of one name land under "_dupN" forms cut to fit, each photo downloaded once.
#include <gtest/gtest.h>

#include <set>

#include "app/download/testing/download_fixture.hpp"
#include "qvx-core/name_fit.hpp"
#include "qvx-core/sanitize.hpp"

namespace qvx::download {
namespace {

namespace stdfs = std::filesystem;
using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;
using testing_support::read_text;

std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

struct Row {
    const char* what;
    std::string unit;   // one letter
    std::size_t bytes;  // of each name as the phone gives it, at most
};

// One ASCII letter, then as many `unit`s as fit in `bytes` with ".jpg".
std::string name_of(char first, const Row& row) {
    return first + repeated(row.unit, (row.bytes - 5) / row.unit.size()) + ".jpg";
}

std::set<std::string> names_in(const stdfs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

TEST(DownloadNames, LongNamesAreWrittenAsPlannedInEveryAnswer) {
    std::vector<Row> rows;
    const std::vector<std::pair<const char*, std::string>> letters = {
        {"ascii", "a"},
        {"two bytes", "\u00e9"},
        {"three bytes", "\u65e5"},
        {"decomposed accent", "e\u0301"},
        {"emoji", "\U0001F44D\U0001F3FD"},
    };
    for (const auto& [what, unit] : letters)
        for (const std::size_t bytes : {180, 188, 196, 200, 250})
            rows.push_back({what, unit, bytes});

    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.what << ", " << row.bytes << " bytes");
        // On the phone: one photo answered "keep new", one "keep both", twins without an answer;
        // the files already there are of other sizes (of the same size and date they would
        // count as downloaded before).
        const std::string incoming = name_of('n', row);
        const std::string both = name_of('b', row);
        const std::string twin = name_of('t', row);
        DownloadFixture f(PhoneFiles{{"A/" + incoming, "new photo"},
                                     {"A/" + both, "both photo"},
                                     {"A/" + twin, "twin one"},
                                     {"B/" + twin, "twin two"}});
        f.open();
        // As the phone's names are shown: safe, at most 200 bytes.
        const std::string n = *sanitize_file_name(incoming);
        const std::string b = *sanitize_file_name(both);
        const std::string t = *sanitize_file_name(twin);
        ASSERT_LE(n.size(), kMaxSafeNameBytes);

        stdfs::create_directories(f.dest());
        std::ofstream(f.dest() / n) << "old";
        std::ofstream(f.dest() / b) << "old";
        // The photo a temporary cut to 200 bytes would name once its prefix is taken off.
        const std::string cut = sanitize_file_name(replacement_temporary_name(n))->substr(13);
        std::set<std::string> want{n, b, t};
        if (cut != n) {
            std::ofstream(f.dest() / cut) << "another photo";
            want.insert(cut);
        }

        const Json args = f.start_args_for_all({{n, "keepIncoming"}, {b, "keepBoth"}});
        ASSERT_EQ(args["ids"].size(), 4u);
        const Json r = f.download(args)["result"];

        const std::string b2 = fitting_duplicate_name(b, 2, kMaxSafeNameBytes);
        const std::string t2 = fitting_duplicate_name(t, 2, kMaxSafeNameBytes);
        want.insert({b2, t2});
        EXPECT_EQ(r["imported"], 4) << r.dump();
        EXPECT_EQ(r["failed"], 0);
        EXPECT_EQ(r["conflictIds"], Json::array());
        EXPECT_EQ(r["errors"], Json::array());
        std::set<std::string> saved;
        for (const Json& name : r["savedFiles"])
            saved.insert(name.get<std::string>());
        EXPECT_EQ(saved, (std::set<std::string>{n, b2, t, t2}));
        EXPECT_EQ(names_in(f.dest()), want);
        EXPECT_EQ(read_text(f.dest() / n), "new photo");
        if (cut != n)
            EXPECT_EQ(read_text(f.dest() / cut), "another photo");
        EXPECT_EQ(read_text(f.dest() / b), "old");
        EXPECT_EQ(read_text(f.dest() / b2), "both photo");
        EXPECT_EQ(read_text(f.dest() / t) + read_text(f.dest() / t2), "twin onetwin two");
        for (const std::string& name : want)
            EXPECT_LE(name.size(), kMaxSafeNameBytes) << name;
    }
}

}  // namespace
}  // namespace qvx::download
