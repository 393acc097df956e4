#include "platform/host/main_context.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"
#include "platform/host/testing/main_context_probe.hpp"

namespace qvx::host {
namespace {

// Work posted to the main thread in GLib's sense (the desktop's volume monitor releasing a
// phone) runs while a headless host lives, on a thread other than the one sending commands.
TEST(HeadlessHostMainContext, RunsWorkPostedToGlibsDefaultContext) {
    HeadlessHost host;
    const auto ran = testing_support::main_context_thread();
    ASSERT_TRUE(ran) << "nothing iterates GLib's default main context";
    EXPECT_NE(*ran, std::this_thread::get_id());
}

}  // namespace
}  // namespace qvx::host
