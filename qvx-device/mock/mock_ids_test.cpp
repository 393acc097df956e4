/*
 * Checks that names survive the trip to an id and back, and that other spellings of an id are
 * refused. Names with broken UTF-8 are included because a file system can hold them.
 */
#include "qvx-device/mock/mock_ids.hpp"

#include <gtest/gtest.h>

namespace qvx::device {
namespace {

TEST(MockIds, NamesAndTheirIdsRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"f\xc3\xa9rias \xef\xbf\xbd.jpg", "f\xc3\xa9rias \xef\xbf\xbd.jpg"},  // valid UTF-8 stays
        {"a:b\\c.jpg", "a%3Ab%5Cc.jpg"},
        {"100%", "100%25"},
        {"new\nline\x7f", "new%0Aline%7F"},
        {"\xff\xc3(\xed\xa0\x80", "%FF%C3(%ED%A0%80"},  // stray, cut and surrogate bytes
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(mock_id_component(name), id);
        EXPECT_EQ(mock_id_names(mock_child_id("DCIM", name)),
                  (std::vector<std::string>{"DCIM", name}));
    }
    EXPECT_EQ(mock_child_id("", "a:b"), "a%3Ab");
}

TEST(MockIds, OnlyTheWrittenFormIsRead) {
    // These cover empty components, dot components, needless or lower-case escapes, bare special
    // characters, a NUL, an escaped slash, and escapes that are cut or not hex.
    for (const char* id : {"", "/a", "a/", "a//b", ".", "a/..", "%41", "a%3ab", "a:b", "a\\b",
                           "a%00", "a%2Fb", "%2E%2E", "%", "a%4", "a%G1"})
        EXPECT_FALSE(mock_id_names(id)) << id;
}

}  // namespace
}  // namespace qvx::device
