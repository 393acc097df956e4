/*
 * Checks the rule that picks the interface language from a preference list, and that an override
 * reaches the readers of the process-wide flag, which keeps its last value for later tests in the
 * same process.
 */
#include "app/shell/language.hpp"

#include <gtest/gtest.h>

namespace qvx::shell {
namespace {

TEST(Language, OnlyTheFirstPreferredLanguageCounts) {
    struct Case {
        std::vector<std::string> preferred;
        bool english;
    };
    // An entry of blanks is not passed over: it is chosen, trimmed to nothing and gives
    // Portuguese, while `p` lacks the full `pt` prefix and gives English.
    const Case cases[] = {
        {{"pt_BR", "en_US"}, false},
        {{"en_US", "pt_BR"}, true},
        {{"PT_PT"}, false},
        {{"  pt-PT\t"}, false},
        {{"\xE2\x80\x83pt"}, false},  // an em space is Unicode white space
        {{"es_ES"}, true},
        {{"e"}, true},
        {{"p"}, true},
        {{}, false},
        {{"   "}, false},
        {{"\xFF", "pt_BR"}, false},  // an entry that is not text is passed over
        {{"pt\xFF", "en_US"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_ui_language(c.preferred), c.english)
            << (c.preferred.empty() ? "(none)" : c.preferred.front());
}

TEST(Language, AnOverrideIsWhatEveryReaderSees) {
    override_ui_language(true);
    EXPECT_TRUE(ui_is_english());
    EXPECT_STREQ(ui_language_tag(), "en");
    EXPECT_STREQ(pick("sim", "yes"), "yes");
    override_ui_language(false);
    EXPECT_FALSE(ui_is_english());
    EXPECT_STREQ(ui_language_tag(), "pt-BR");
}

}  // namespace
}  // namespace qvx::shell
