/*
 * Puts two batches through one PublishAhead, first with a starter that gives a real thread and
 * then with one that always fails, and expects the same results from both. Each round copies its
 * sources to temporaries, hands them to `start` and takes the outcomes with `finish` before the
 * next round begins. The callback's list needs no lock, because the test reads it only after
 * `finish` has joined the thread.
 */
#include "app/external/publish_ahead.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/testing/temp_dir.hpp"

namespace qvx::external {
namespace {

namespace stdfs = std::filesystem;

std::string read_file(const stdfs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const stdfs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

// Two batches one after the other, whether the publishing thread starts or not: every copy
// lands under its name with its bytes, in order, each reported once to the callback and once
// among the outcomes, and no temporary is left.
TEST(PublishAhead, EveryBatchLandsWithOrWithoutItsThread) {
    const std::pair<const char*, device::ThreadStarter> starters[] = {
        {"thread", device::start_named_thread},
        {"no thread",
         [](const std::string&, device::ThreadBody) -> std::expected<std::thread, std::error_code> {
             // With this error `start` publishes on the calling thread, so the callback has
             // already run by the time `start` returns.
             return std::unexpected(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
    };
    for (const auto& [label, starter] : starters) {
        SCOPED_TRACE(label);
        testing_support::TempDir dir;
        fs::ChunkCopier copier(kCopyChunkBytes);
        PublishAhead ahead(starter);
        std::vector<std::string> renamed;  // the callback's, read after `finish`
        std::vector<std::string> landed;
        for (const std::vector<std::string>& names :
             {std::vector<std::string>{"a.jpg", "b.jpg"}, std::vector<std::string>{"c.jpg"}}) {
            PublishBatch batch;
            for (std::size_t i = 0; i < names.size(); ++i) {
                // Sources and targets share one folder; the "src-" prefix keeps their names apart.
                const stdfs::path source = dir.path() / ("src-" + names[i]);
                std::ofstream(source) << "bytes of " << names[i];
                auto copy = copy_to_temporary(source, dir.path() / names[i], copier, nullptr, {});
                ASSERT_TRUE(copy);
                auto place = place_of(dir.path() / names[i]);
                ASSERT_TRUE(place);
                // The index starts again at 0 in each batch, so "c.jpg" is 0 in the second round
                // and `out.index` is looked up in that round's `names`.
                batch.add(i, std::move(*copy), std::move(*place), {});
            }
            ahead.start(std::move(batch), [&](const PublishBatch::Outcome& out) {
                renamed.push_back(out.target.filename().string());
            });
            for (const PublishBatch::Outcome& out : ahead.finish()) {
                EXPECT_TRUE(out.published);
                EXPECT_EQ(out.target.filename().string(), names[out.index]);
                landed.push_back(names[out.index]);
            }
            // The first `finish` moved the outcomes out, so a second call has none left to carry
            // into the next batch.
            EXPECT_TRUE(ahead.finish().empty());
        }
        const std::vector<std::string> all{"a.jpg", "b.jpg", "c.jpg"};
        EXPECT_EQ(renamed, all);
        EXPECT_EQ(landed, all);
        // The whole folder is compared, hidden names included, so a leftover temporary would fail
        // here.
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "src-a.jpg", "src-b.jpg",
                                         "src-c.jpg"}));
        EXPECT_EQ(read_file(dir.path() / "b.jpg"), "bytes of b.jpg");
    }
}

}  // namespace
}  // namespace qvx::external
