#include "app/external/target_limits.hpp"

#include <gtest/gtest.h>

#include "app/external/file_transfer.hpp"

namespace qvx::external {
namespace {

// Each limit at its edge, for a relative path given as text and as a path alike; the longest
// path counted is the temporary's, written beside the target first.
TEST(LimitProblem, EachLimitAtItsEdge) {
    fs::FileSystemLimits limits;
    limits.name_bytes = 40;
    limits.path_bytes = 60;
    limits.file_bytes = 1000;
    const std::string dest = "/d";
    // "/d/" + name is 3 + n bytes; its temporary "/d/." + name + 28 bytes of suffix, 32 + n.
    ASSERT_EQ(temporary_copy_name_bytes(28), 1 + 28 + 28u);
    struct Case {
        std::string relative;
        std::uint64_t bytes;
        std::optional<LimitProblem> problem;
    };
    const Case cases[] = {
        {std::string(28, 'n'), 1000, std::nullopt},
        {std::string(29, 'n'), 1000, LimitProblem::path_too_long},
        {std::string(28, 'n'), 1001, LimitProblem::file_too_large},
        {"a/" + std::string(26, 'n'), 1, std::nullopt},
        {"a/" + std::string(27, 'n'), 1, LimitProblem::path_too_long},
        {std::string(41, 'x') + "/a", 1, LimitProblem::name_too_long},
        {"a/" + std::string(41, 'x'), 1, LimitProblem::name_too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(limit_problem(limits, dest, c.relative, c.bytes), c.problem);
        EXPECT_EQ(limit_problem(limits, dest, std::filesystem::path(c.relative), c.bytes),
                  c.problem);
        EXPECT_EQ(limit_problem(limits, dest + "/", c.relative, c.bytes), c.problem);
    }
}

}  // namespace
}  // namespace qvx::external
