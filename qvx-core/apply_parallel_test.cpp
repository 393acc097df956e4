// HEIC conversions run several at once end exactly as one at a time: the same files, marks,
// report, issues and log, in the plan's order.
#include <gtest/gtest.h>

#include "qvx-core/apply.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::DiskStamp;
using testing_support::FakeConverter;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

// The fake converter, four at once.
class ParallelConverter : public FakeConverter {
  public:
    ConversionLimits limits() const override { return {4, {}}; }
};

struct Outcome {
    std::map<std::string, std::string> files;
    std::vector<std::string> marked;
    ApplyReport report;
};

Outcome run(const HeicConverter& converter, bool delete_converted) {
    TempDir dir;
    ScanResult lists;
    ApplyOptions options;
    options.delete_converted = delete_converted;
    for (int i = 0; i < 24; ++i) {
        const std::string old_name = "IMG_" + std::to_string(i) + ".HEIC";
        write_file(dir.path() / old_name, "h" + std::to_string(i));
        // Three of the same second share a new name's stem; a few clash with what is there.
        const std::string new_name = "20240101_1200" + std::to_string(10 + i / 3) +
                                     (i % 3 == 0 ? "" : "_" + std::to_string(i % 3)) + ".jpg";
        lists.renames.push_back({old_name, new_name});
        options.convert.insert(old_name);
    }
    write_file(dir.path() / "20240101_120012_1.heic", "in the way");
    write_file(dir.path() / "20240101_120015.jpg", "a JPEG already there");
    lists.renames.push_back({"x.jpg", "20240101_120011.heic"});
    write_file(dir.path() / "x.jpg", "x");
    DiskStamp stamp;
    Outcome out;
    out.report = apply_plan(dir.path(), lists, options, ApplyServices{stamp, &converter, {}});
    out.files = tree_of(dir.path());
    for (const auto& [name, content] : out.files)
        if (stamp.has_renamed_stamp(dir.path() / name))
            out.marked.push_back(name);
    return out;
}

TEST(ApplyParallel, ConversionsSeveralAtOnceEndAsOneAtATime) {
    FakeConverter one;
    ParallelConverter four;
    one.failing = four.failing = {"20240101_120013_2.heic", "20240101_120017.heic"};
    for (const bool delete_converted : {false, true}) {
        SCOPED_TRACE(delete_converted ? "originals deleted" : "originals kept");
        const Outcome a = run(one, delete_converted);
        const Outcome b = run(four, delete_converted);
        EXPECT_EQ(a.files, b.files);
        EXPECT_EQ(a.marked, b.marked);
        EXPECT_EQ(a.report.errors, b.report.errors);
        EXPECT_EQ(a.report.converted_pairs, b.report.converted_pairs);
        EXPECT_EQ(a.report.renamed_pairs, b.report.renamed_pairs);
        EXPECT_EQ(a.report.converted, 21u);  // 24, less two failures and the JPEG in the way
        EXPECT_EQ(a.report.errors.size(), 3u);
    }
}

}  // namespace
}  // namespace qvx
