#include "platform/capacity.hpp"

#include <gtest/gtest.h>

namespace qvx::capacity {
namespace {

TEST(Capacity, TellsTheCoresAndTheMemoryOfThisMachine) {
    EXPECT_GE(usable_cores(), 1u);
    const auto memory = available_memory();
    ASSERT_TRUE(memory.has_value());  // every Linux since 3.14 tells it
    EXPECT_GT(*memory, 0u);
}

}  // namespace
}  // namespace qvx::capacity
