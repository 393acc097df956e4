#include "platform/host/gtk/script_engine_env.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qvx::host {
namespace {

// What a program started through `context` gets, as a map.
std::map<std::string, std::string> started_environment(GAppLaunchContext* context) {
    std::map<std::string, std::string> env;
    char** list = g_app_launch_context_get_environment(context);
    for (char** entry = list; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        env[text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 1);
    }
    g_strfreev(list);
    return env;
}

// Each case runs in a process of its own, so the environment it changes is its own.
TEST(ScriptEngineEnv, TheEngineGetsItsOptionsAndTheProgramsTheUserOpensDoNot) {
    g_unsetenv("QVX_ENGINE_OPTIONS");
    g_unsetenv("JSC_largeHeapSize");
    g_unsetenv("JSC_useGenerationalGC");
    // One option the user set: it stays, in the web view and in what the user opens.
    g_setenv("JSC_useDFGJIT", "true", TRUE);

    tune_script_engine();
    EXPECT_STREQ(g_getenv("JSC_largeHeapSize"), "4194304");
    EXPECT_STREQ(g_getenv("JSC_useGenerationalGC"), "false");
    EXPECT_STREQ(g_getenv("JSC_useDFGJIT"), "true");

    GAppLaunchContext* context = g_app_launch_context_new();
    leave_out_engine_options(context);
    auto env = started_environment(context);
    g_object_unref(context);
    EXPECT_FALSE(env.contains("JSC_largeHeapSize"));
    EXPECT_FALSE(env.contains("JSC_useGenerationalGC"));
    EXPECT_FALSE(env.contains("QVX_ENGINE_OPTIONS"));
    EXPECT_EQ(env["JSC_useDFGJIT"], "true");

    // A restarted instance inherits the options, and still knows which were its own.
    tune_script_engine();
    context = g_app_launch_context_new();
    leave_out_engine_options(context);
    env = started_environment(context);
    g_object_unref(context);
    EXPECT_FALSE(env.contains("JSC_largeHeapSize"));
    EXPECT_FALSE(env.contains("JSC_useGenerationalGC"));
    EXPECT_EQ(env["JSC_useDFGJIT"], "true");
}

}  // namespace
}  // namespace qvx::host
