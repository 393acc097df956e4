/*
 * Checks the parser against the configuration that ships with the application and against small
 * broken texts. The first test pins the values the application relies on, so a deliberate change
 * to the shipped file must be made here too.
 */
#include "app/shell/app_config.hpp"

#include <gtest/gtest.h>

#include "app/shell/testing/shipped_config.hpp"

namespace qvx::shell {
namespace {

using testing_support::shipped_config;

TEST(BuiltInConfig, TheShippedConfigurationDescribesTheApplication) {
    const std::string text = shipped_config();
    if (text.empty())
        GTEST_SKIP() << "run through ctest (QVX_SOURCE_DIR names the sources)";
    const auto config = parse_built_in_config(text);
    // Later lines dereference the result, so the test has to stop here if parsing failed, showing
    // the parser's own message.
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Quonderavelix");
    EXPECT_EQ(config->version, "1.7.2");
    EXPECT_EQ(config->identifier, "com.quonderavelix.windows");
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.url, "index.html");
    EXPECT_EQ(config->window.title, "Quonderavelix");
    EXPECT_EQ(config->window.width, 900);
    EXPECT_EQ(config->window.height, 640);
    EXPECT_EQ(config->window.min_width, 640);
    EXPECT_EQ(config->window.min_height, 480);
    EXPECT_FALSE(config->window.visible);
    EXPECT_EQ(config->updater.install_mode, "passive");
    // The size is asserted before the first endpoint is indexed.
    ASSERT_EQ(config->updater.endpoints.size(), 1u);
    EXPECT_TRUE(config->updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config->updater.endpoints[0].ends_with("/atualizacao/latest.json"));
    // The full text pins the order of the directives as well as their sources.
    EXPECT_EQ(
        content_security_policy(*config),
        "default-src 'self'; base-uri 'self'; connect-src 'self'; font-src 'self'; "
        "form-action 'none'; frame-src 'none'; img-src 'self' data: blob:; object-src 'none'; "
        "script-src 'self'; style-src 'self'");
}

TEST(BuiltInConfig, MissingOrMistypedFieldsAreNamed) {
    EXPECT_EQ(parse_built_in_config("[]").error(), "built-in configuration: not a JSON object");
    EXPECT_EQ(parse_built_in_config("{}").error(),
              "built-in configuration: missing identity.productName");
    // The version is missing too, but `productName` is read first, so its wrong type is the error
    // reported.
    const auto wrong = parse_built_in_config(R"({"identity": {"productName": 5}})");
    EXPECT_EQ(wrong.error(), "built-in configuration: identity.productName has the wrong type");
}

}  // namespace
}  // namespace qvx::shell
