/*
 * Exercises the plan's name arithmetic on in-memory scans and the collision check on real files in
 * a temporary folder. Most plan tests build a scan with scan_of, run build_rename_plan and compare
 * the names in order. Duplicate numbering is also compared with a plain reference search over
 * random lists drawn from a fixed seed. The collision tests expect a case-sensitive file system
 * that offers symbolic and hard links.
 */
#include "qvx-core/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "platform/testing/temp_dir.hpp"

namespace qvx {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stand outside it. With it, a failed comparison shows "old -> new"
// for each pair.
inline void PrintTo(const RenamePair& p, std::ostream* os) {
    *os << "{" << p.old_name << " -> " << p.new_name << "}";
}

namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// Fills only the two lists that build_rename_plan reads; the rest of the scan keeps its defaults.
ScanResult scan_of(std::vector<RenamePair> renames, std::vector<std::string> junk = {}) {
    ScanResult s;
    s.renames = std::move(renames);
    s.junk = std::move(junk);
    return s;
}

std::vector<std::string> new_names(const RenamePlan& plan) {
    std::vector<std::string> out;
    for (const auto& p : plan.renames)
        out.push_back(p.new_name);
    return out;
}

TEST(CleanPrefix, Table) {
    // Slash, backslash and dot are all dropped, so a typed prefix can neither open a folder nor
    // look like an extension. The last input is split into two literals because a hex escape takes
    // every hex digit after it, and "abc" would be read as part of "\xff".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  F\u00e9rias 2024! ", "F\u00e9rias 2024"},
        {"!!!...", ""},
        {"", ""},
        {"a/b\\c.d", "abcd"},
        {"Trip-2024_x", "Trip-2024_x"},
        {"e\u0301t\u00e9", "e\u0301t\u00e9"},              // combining marks stay
        {"\u00bd \u2167 \u0663", "\u00bd \u2167 \u0663"},  // No, Nl and Nd numbers stay
        {"a\tb\u00a0c", "abc"},                            // other white space goes
        {"\U0001F600 smile", "smile"},                     // symbols go, then spaces are trimmed
        {"\xff"
         "abc",
         "abc"},  // invalid bytes go
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(clean_prefix(typed), expected) << typed;
}

TEST(OrganizationSubfolder, Table) {
    using M = OrganizationMode;
    EXPECT_EQ(organization_subfolder("20240720", M::none), std::nullopt);
    EXPECT_EQ(organization_subfolder("20240720", M::by_day), "2024-07-20");
    EXPECT_EQ(organization_subfolder("20240720", M::by_month), "2024-07");
    EXPECT_EQ(organization_subfolder("20240720", M::by_month_day), "2024-07/20");
    EXPECT_EQ(organization_subfolder("20240720", M::by_year), "2024");
    EXPECT_EQ(organization_subfolder("20240720", M::by_year_month), "2024/07");
    EXPECT_EQ(organization_subfolder("20240720", M::by_year_month_day), "2024/07/20");
    // Month 13 and day 99 pass because only digits are tested.
    EXPECT_EQ(organization_subfolder("20241399", M::by_year_month_day), "2024/13/99");
    EXPECT_EQ(organization_subfolder("2024072", M::by_day), std::nullopt);
    // This text has the right length, so only the digit test can turn it away; its neighbours,
    // with seven and nine digits, fail on length.
    EXPECT_EQ(organization_subfolder("2024-072", M::by_day), std::nullopt);
    EXPECT_EQ(organization_subfolder("202407201", M::by_day), std::nullopt);
}

TEST(OrganizationMode, NamesRoundTripAndMatchExactly) {
    // The bound is the highest enumerator value. A mode added after it is not covered until the
    // bound is raised.
    for (int v = 0; v <= 6; ++v) {
        const auto m = static_cast<OrganizationMode>(v);
        EXPECT_EQ(parse_organization_mode(organization_mode_name(m)), m);
    }
    EXPECT_EQ(organization_mode_name(OrganizationMode::by_year_month_day), "byYearMonthDay");
    EXPECT_EQ(parse_organization_mode("ByDay"), std::nullopt);
    EXPECT_EQ(parse_organization_mode(""), std::nullopt);
}

TEST(BuildRenamePlan, EmptyScanGivesEmptyPlan) {
    TempDir dir;
    const RenamePlan plan = build_rename_plan({}, {}, {});
    EXPECT_EQ(plan, RenamePlan{});
    EXPECT_TRUE(find_collisions(dir.path(), plan.renames).empty());
}

// The three rows take different paths: the first gets date folder and prefix, "x.txt" has no date
// and gets the prefix alone, and the third keeps "sub" in front of its date folder.
TEST(BuildRenamePlan, PrefixAndSubfolderExample) {
    PlanOptions o;
    o.prefix = "Viagem";
    o.organization = OrganizationMode::by_year_month;
    const RenamePlan plan =
        build_rename_plan(scan_of({{"IMG_5.jpg", "20240720_143015_2.jpg"},
                                   {"notes.txt", "x.txt"},
                                   {"sub/IMG_7.jpg", "sub/20240720_143015.jpg"}}),
                          {}, o);
    EXPECT_EQ(new_names(plan),
              (std::vector<std::string>{"2024/07/Viagem_20240720_143015_2.jpg", "Viagem_x.txt",
                                        "sub/2024/07/Viagem_20240720_143015.jpg"}));
}

TEST(BuildRenamePlan, PrefixAlone) {
    PlanOptions o;
    o.prefix = "  F\u00e9rias 2024! ";
    EXPECT_EQ(new_names(build_rename_plan(scan_of({{"a.jpg", "20240720_143015.jpg"}}), {}, o)),
              std::vector<std::string>{"F\u00e9rias 2024_20240720_143015.jpg"});
    // A prefix of symbols only cleans to nothing, and then the joining '_' must not appear either.
    o.prefix = "?!";
    EXPECT_EQ(new_names(build_rename_plan(scan_of({{"a.jpg", "20240720_143015.jpg"}}), {}, o)),
              std::vector<std::string>{"20240720_143015.jpg"});
}

TEST(BuildRenamePlan, UncheckedNamesMatchExactly) {
    const ScanResult scan =
        scan_of({{"IMG_0001.JPG", "20240720_143015.jpg"}, {"IMG_0002.JPG", "20240720_143016.jpg"}},
                {"IMG_0001.MOV", "IMG_0002.MOV"});
    // One set filters both lists, each name on its own: unchecking "IMG_0001.JPG" drops that
    // rename but leaves the junk entry "IMG_0001.MOV" in place.
    const RenamePlan a = build_rename_plan(scan, {"IMG_0001.JPG", "IMG_0002.MOV"}, {});
    EXPECT_EQ(a.renames, (std::vector<RenamePair>{{"IMG_0002.JPG", "20240720_143016.jpg"}}));
    EXPECT_EQ(a.junk, std::vector<std::string>{"IMG_0001.MOV"});
    // The same name in lower case matches no row, so both renames remain.
    const RenamePlan b = build_rename_plan(scan, {"img_0001.jpg"}, {});
    EXPECT_EQ(b.renames.size(), 2u);
}

// The first HEIC turns into "20240720_143015.jpg" before any numbering, so the real JPEG that
// follows finds the name taken and becomes "_dup2". The HEIC listed as converted keeps ".heic",
// and the name without an extension simply gains ".jpg".
TEST(BuildRenamePlan, ConvertedHeicMeetsJpgName) {
    const ScanResult scan = scan_of({{"IMG_0002.HEIC", "20240720_143015.heic"},
                                     {"IMG_0003.JPG", "20240720_143015.jpg"},
                                     {"IMG_0004.HEIC", "20240720_143016.heic"},
                                     {"IMG_0005.heif", "20240720_143017"}});
    PlanOptions o;
    o.convert_heic = true;
    o.already_converted = {"IMG_0004.HEIC"};
    const RenamePlan plan = build_rename_plan(scan, {}, o);
    EXPECT_EQ(plan.renames, (std::vector<RenamePair>{{"IMG_0002.HEIC", "20240720_143015.jpg"},
                                                     {"IMG_0003.JPG", "20240720_143015_dup2.jpg"},
                                                     {"IMG_0004.HEIC", "20240720_143016.heic"},
                                                     {"IMG_0005.heif", "20240720_143017.jpg"}}));
    EXPECT_EQ(plan.conversions, (NameSet{"IMG_0002.HEIC", "IMG_0005.heif"}));

    // Without conversion no HEIC is touched.
    const RenamePlan off = build_rename_plan(scan, {}, {});
    EXPECT_EQ(off.renames, scan.renames);
    EXPECT_TRUE(off.conversions.empty());
}

// Row "b" takes "_dup2", so "c", which proposes that very name, is numbered on top of it as
// "_dup2_dup2". Row "d" goes on with "_dup3". "x.JPG" shares its key with "X.jpg" but keeps its
// own spelling in "x_dup2.JPG".
TEST(BuildRenamePlan, DuplicatesWithAndWithoutExtension) {
    const RenamePlan plan = build_rename_plan(scan_of({{"a", "20240720_143015"},
                                                       {"b", "20240720_143015"},
                                                       {"c", "20240720_143015_dup2"},
                                                       {"d", "20240720_143015"},
                                                       {"e.JPG", "X.jpg"},
                                                       {"f.jpg", "x.JPG"}}),
                                              {}, {});
    EXPECT_EQ(new_names(plan),
              (std::vector<std::string>{"20240720_143015", "20240720_143015_dup2",
                                        "20240720_143015_dup2_dup2", "20240720_143015_dup3",
                                        "X.jpg", "x_dup2.JPG"}));
}

// The "_dupN" rule written as plainly as it reads: for each later equal name try
// n = 2, 3, ... until its key is free.
std::vector<std::string> reference_dup_names(std::vector<std::string> names) {
    // Holds the keys of all names given out so far and nothing else: with no memory of earlier
    // searches, each repeat starts again at 2. That is quadratic for equal names, which is fine
    // for the short lists used here.
    std::set<std::string> keys;
    for (std::string& name : names) {
        if (keys.insert(name_key(name)).second)
            continue;
        for (std::uint64_t n = 2;; ++n) {
            // Uses duplicate_name, while the plan uses fitting_duplicate_name, so the comparison
            // also requires both to give the same text for these short names.
            std::string candidate = duplicate_name(name, n);
            if (keys.insert(name_key(candidate)).second) {
                name = candidate;
                break;
            }
        }
    }
    return names;
}

TEST(BuildRenamePlan, DuplicateSearchMatchesThePlainRule) {
    // Case variants, accents in both forms, names that look like earlier "_dup" results, final
    // sigma, no extension: every way two names can share a key or a candidate.
    const std::vector<std::string> pool = {"a.jpg",
                                           "A.JPG",
                                           "a_dup2.jpg",
                                           "A_DUP3.jpg",
                                           "a_dup2_dup2.jpg",
                                           "\u00e9.jpg",
                                           "e\u0301.JPG",
                                           "\u00c9.jpg",
                                           "\u00e9_dup2.jpg",
                                           "\u03a3.jpg",
                                           "\u03c3.jpg",
                                           "\u03c2.jpg",
                                           "\u0391\u03a3.jpg",
                                           "\u03b1\u03c2_dup2.jpg",
                                           "noext",
                                           "NOEXT",
                                           "noext_dup2",
                                           "x.\u03a3",
                                           "x_dup2.\u03c3",
                                           "x.\u03c2",
                                           "x_dup3.\u03c2",
                                           "\u0391\u03a3 2.jpg",
                                           "sub/a.jpg",
                                           "SUB/A.jpg"};
    // The standard fixes the output of mt19937 for a given seed, so the lists are the same on
    // every run and the round number in a failure is enough to find its list again.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::vector<RenamePair> renames;
        // Gives 1 to 60 names. The pool has 24 entries, so a longer list than that must repeat at
        // least one of them.
        const int count = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i)
            renames.push_back({"old" + std::to_string(i), pool[rng() % pool.size()]});
        std::vector<std::string> names;
        for (const auto& p : renames)
            names.push_back(p.new_name);
        // ASSERT ends the test at the first differing round instead of reporting up to 200 of
        // them.
        ASSERT_EQ(new_names(build_rename_plan(scan_of(renames), {}, {})),
                  reference_dup_names(names))
            << "round " << round;
    }
}

// Both spellings share one key and one candidate sequence, so row i, counted from 0, gets number i
// + 1 with its own extension: row 19999 is odd and ends as "_dup20000.jpg". Starting each search
// at 2 would cost about 200 million tries here, so a lost resume point shows as a very slow test.
TEST(BuildRenamePlan, ManyEqualNamesNumberInOrder) {
    std::vector<RenamePair> renames;
    for (int i = 0; i < 20000; ++i)
        renames.push_back(
            {"f" + std::to_string(i), i % 2 ? "20240720_143015.jpg" : "20240720_143015.JPG"});
    const RenamePlan plan = build_rename_plan(scan_of(renames), {}, {});
    EXPECT_EQ(plan.renames[0].new_name, "20240720_143015.JPG");
    EXPECT_EQ(plan.renames[1].new_name, "20240720_143015_dup2.jpg");
    EXPECT_EQ(plan.renames[2].new_name, "20240720_143015_dup3.JPG");
    EXPECT_EQ(plan.renames[19999].new_name, "20240720_143015_dup20000.jpg");
}

// In "2024072_143015.jpg" the '_' stands at index 7 and a digit at index 8, so it is not taken for
// a date. "20240720" is too short by one, while "20240720_" has the least that qualifies.
TEST(BuildRenamePlan, SubfoldersOnlyForStampNames) {
    PlanOptions o;
    o.organization = OrganizationMode::by_month_day;
    const RenamePlan plan = build_rename_plan(scan_of({{"a.jpg", "Trip/20240720_143015.jpg"},
                                                       {"b.jpg", "2024072_143015.jpg"},
                                                       {"c", "20240720"},
                                                       {"d", "20240720_"}}),
                                              {}, o);
    EXPECT_EQ(new_names(plan),
              (std::vector<std::string>{"Trip/2024-07/20/20240720_143015.jpg", "2024072_143015.jpg",
                                        "20240720", "2024-07/20/20240720_"}));
}

void touch(const stdfs::path& path) {
    // An ofstream does not create missing folders, so the parents have to exist before the file is
    // opened.
    stdfs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(FindCollisions, ChainsFoldersAndLinks) {
    TempDir dir;
    touch(dir.path() / "b.jpg");
    touch(dir.path() / "c.jpg");
    touch(dir.path() / "taken.jpg");
    stdfs::create_directory(dir.path() / "folder.jpg");
    // "nowhere" is never created, so a check that followed the link would find nothing and call
    // "dangling.jpg" free.
    stdfs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.jpg");
    const std::vector<RenamePair> renames = {
        {"a.jpg", "b.jpg"},         // b is renamed away by the next pair: no clash
        {"b.jpg", "c.jpg"},         // c exists and nothing renames it away
        {"x.jpg", "folder.jpg"},    // a folder clashes like a file
        {"y.jpg", "dangling.jpg"},  // so does a link, even a dangling one
        {"z.jpg", "free.jpg"},
        {"w.jpg", "sub/taken.jpg"},  // inside a sub-folder that does not exist: free
        {"v.jpg", "TAKEN.jpg"},
    };
    // Clashes come back in list order, which is what lets the checks below address them by index.
    const auto dups = find_collisions(dir.path(), renames);
    ASSERT_EQ(dups.size(), 3u);
    EXPECT_EQ(dups[0], (RenameDuplicate{"c.jpg", "b.jpg", "c.jpg", Resolution::keep_both}));
    EXPECT_EQ(dups[1].new_name, "folder.jpg");
    EXPECT_EQ(dups[2].new_name, "dangling.jpg");
    // TAKEN.jpg is free here because this is a case-sensitive file system: the file system
    // itself decides. On a FAT or exFAT card the same plan would report a clash.
}

TEST(FindCollisions, OnlyTheFileItselfIsRenamedAway) {
    TempDir dir;
    touch(dir.path() / "20240101_100000.jpg");
    touch(dir.path() / "20240101_100000.JPG");
    touch(dir.path() / "B.jpg");
    // The .JPG leaving does not free the .jpg beside it on this case-sensitive file system,
    // and an old name that is not on disk frees nothing.
    const std::vector<RenamePair> renames = {{"20240101_100000.JPG", "20240101_110000.jpg"},
                                             {"IMG_9.jpg", "20240101_100000.jpg"},
                                             {"b.jpg", "d.jpg"},
                                             {"e.jpg", "B.jpg"}};
    // The second pair clashes although a name with the same key is leaving, because ".JPG" and
    // ".jpg" are two files here. The fourth clashes because "b.jpg" does not exist, so its rename
    // cannot vacate "B.jpg". The other two targets are free.
    const auto dups = find_collisions(dir.path(), renames);
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0], (RenameDuplicate{"20240101_100000.jpg", "IMG_9.jpg", "20240101_100000.jpg",
                                        Resolution::keep_both}));
    EXPECT_EQ(dups[1].new_name, "B.jpg");

    // Two hard links are two entries: renaming one away leaves the other in place.
    stdfs::create_hard_link(dir.path() / "B.jpg", dir.path() / "b.jpg");
    // "b.jpg" and "B.jpg" now share one inode. A test by file identity alone would take "B.jpg"
    // for the entry being renamed away, and the count would fall to 1.
    EXPECT_EQ(find_collisions(dir.path(), renames).size(), 2u);
}

TEST(PlanJson, Forms) {
    RenamePlan plan;
    plan.renames = {{"a.HEIC", "x.jpg"}};
    plan.junk = {"a.MOV"};
    plan.conversions = {"a.HEIC"};
    // Comparing the dumped text rather than parsed objects also pins the key order.
    EXPECT_EQ(nlohmann::ordered_json(plan).dump(),
              R"({"renames":[{"old":"a.HEIC","new":"x.jpg"}],"junk":["a.MOV"],)"
              R"("conversions":["a.HEIC"]})");
    EXPECT_EQ(nlohmann::ordered_json(RenameDuplicate{"n", "o", "n", Resolution::keep_both}).dump(),
              R"({"existing":"n","old":"o","new":"n","resolution":"keepBoth"})");
    PlanOptions o;
    o.prefix = "P";
    // Given as "b", "a" and expected as "a", "b": the set writes its names sorted, whatever order
    // they came in.
    o.already_converted = {"b", "a"};
    o.organization = OrganizationMode::by_day;
    EXPECT_EQ(nlohmann::ordered_json(o).dump(),
              R"({"prefix":"P","alreadyConverted":["a","b"],"convertHeic":false,)"
              R"("organization":"byDay"})");
    // The round trip shows that parsing covers every enumerator.
    for (Resolution r :
         {Resolution::keep_existing, Resolution::keep_incoming, Resolution::keep_both})
        EXPECT_EQ(parse_resolution(resolution_name(r)), r);
    EXPECT_EQ(resolution_name(Resolution::keep_incoming), "keepIncoming");
    // Differs from "keepBoth" in one letter's case only, which is enough to be refused.
    EXPECT_EQ(parse_resolution("keepboth"), std::nullopt);
}

}  // namespace
}  // namespace qvx
