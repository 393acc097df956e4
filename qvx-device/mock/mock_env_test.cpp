/*
 * Checks the parsing of the mock's variables, mostly through the full configuration and partly
 * through the single parsers. A map stands in for the process environment, so no test changes
 * global state and the cases cannot affect each other. Tables of cases print their input on
 * failure.
 */
#include "qvx-device/mock/mock_env.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qvx::device {
namespace {

using std::nullopt;

// Builds a lookup over a fixed set of variables. The map is captured by value, so the lookup stays
// valid after the temporary passed in is gone.
EnvLookup env(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return nullopt;
        return it->second;
    };
}

TEST(MockEnv, UsedOnlyWithANonEmptyFolder) {
    EXPECT_EQ(mock_config_from_env(env({})), nullopt);
    EXPECT_EQ(mock_config_from_env(env({{"QVX_MOCK_DEVICE", ""}})), nullopt);
    // The byte 0xFF is never valid in UTF-8, so this shows that the root skips the text check
    // while the id gets a replacement character.
    const auto config = mock_config_from_env(env({{"QVX_MOCK_DEVICE", "/srv/ph\xffone"}}));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->root, std::filesystem::path("/srv/ph\xffone"));  // bytes kept
    // The right side sets only the root and leaves the other fields to their initializers, so one
    // comparison covers every default.
    EXPECT_EQ(*config, (MockConfig{config->root}));                    // all defaults
    EXPECT_EQ(mock_device_info(*config).id, "mock:/srv/ph\uFFFDone");
}

TEST(MockEnv, Kind) {
    struct Case {
        std::optional<std::string> value;
        DeviceKind kind;
    };
    // The two entries with blanks show that the value is not trimmed. The last one is dropped as
    // invalid UTF-8 before its kind is parsed, which gives the same result as an unset variable.
    const std::vector<Case> cases = {
        {"IPHONE", DeviceKind::iphone},   {"IPhone", DeviceKind::iphone},
        {"APPLE", DeviceKind::iphone},    {"ios", DeviceKind::iphone},
        {" ios", DeviceKind::android},    {"ios ", DeviceKind::android},
        {"ipad", DeviceKind::android},    {"android", DeviceKind::android},
        {"", DeviceKind::android},        {nullopt, DeviceKind::android},
        {"i\xffos", DeviceKind::android},
    };
    for (const auto& c : cases) {
        // The folder is set in each case, since without it there is no configuration to take the
        // kind from.
        std::map<std::string, std::string> vars{{"QVX_MOCK_DEVICE", "/d"}};
        // An absent value leaves the variable out of the map, which keeps "unset" distinct from
        // "set to empty".
        if (c.value)
            vars["QVX_MOCK_DEVICE_KIND"] = *c.value;
        EXPECT_EQ(mock_config_from_env(env(vars))->kind, c.kind) << c.value.value_or("(unset)");
    }
}

TEST(MockEnv, Numbers) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // The two long numbers are the 64-bit maximum and the maximum plus one, the edge of the
    // overflow check. "++5" fails because one sign at most is removed.
    const std::vector<Case> cases = {
        {"0", 0},
        {"+65536", 65536},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", nullopt},
        {"", nullopt},
        {"+", nullopt},
        {"-", nullopt},
        {"-5", nullopt},
        {"10k", nullopt},
        {" 5", nullopt},
        {"5 ", nullopt},
        {"++5", nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_mock_number(c.text), c.value) << c.text;
}

TEST(MockEnv, ChunkDelayAndAllowDelete) {
    // An argument of "" sets the variable to empty instead of leaving it unset; an empty number
    // does not parse, so the default stays. The result is dereferenced directly, which is valid
    // because the folder is given.
    auto config = [](std::string chunk, std::string delay, std::string allow) {
        return *mock_config_from_env(env({{"QVX_MOCK_DEVICE", "/d"},
                                          {"QVX_MOCK_DEVICE_CHUNK", chunk},
                                          {"QVX_MOCK_DEVICE_DELAY_MS", delay},
                                          {"QVX_MOCK_DEVICE_ALLOW_DELETE", allow}}));
    };
    EXPECT_EQ(config("0", "", "1").chunk_size, 1u);  // 0 is taken as 1
    EXPECT_EQ(config("+65536", "", "1").chunk_size, 65536u);
    EXPECT_EQ(config("-5", "", "").chunk_size, kDefaultMockChunk);
    EXPECT_EQ(config("10k", "", "").chunk_size, kDefaultMockChunk);
    EXPECT_EQ(config(" 65536", "", "").chunk_size, kDefaultMockChunk);
    EXPECT_EQ(config("", "250", "").delay, std::chrono::milliseconds(250));
    EXPECT_EQ(config("", "2.5", "").delay, std::chrono::milliseconds(0));
    EXPECT_TRUE(config("", "", "1").allow_delete);
    // Deletion needs the exact text "1", so the usual other spellings of yes must leave it off.
    for (const char* no : {"true", "yes", "01", "1 ", ""})
        EXPECT_FALSE(config("", "", no).allow_delete) << no;
}

TEST(MockEnv, FaultList) {
    struct Case {
        std::string value;
        MockFaults faults;
    };
    // Fields not named in an initializer keep their defaults, so each case also checks that no
    // other fault was switched on. A number without a value is 0, which differs from absent.
    // "locked:1:2" splits at the first colon, and the malformed "1:2" does not matter to a flag.
    const std::vector<Case> cases = {
        {"Locked, charge-only", {.locked = true, .charge_only = true}},
        {" Locked,disconnect-after: 1048576 ,bogus", {.locked = true, .disconnect_after = 1048576}},
        {"disconnect-after", {.disconnect_after = 0}},
        {"disconnect-after:abc", {.disconnect_after = 0}},
        {"locked :1", {}},  // the blank stays part of the name
        {"unknown-size:5,unknown-size:7", {.unknown_size = 7}},
        {"UNKNOWN-SIZE", {.unknown_size = 0}},
        {",, ,delete-fails,,", {.delete_fails = true}},
        {"locked:1:2", {.locked = true}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_mock_faults(c.value), c.faults) << c.value;
    // Through the environment, a value that is not valid UTF-8 counts as unset.
    EXPECT_EQ(mock_config_from_env(
                  env({{"QVX_MOCK_DEVICE", "/d"}, {"QVX_MOCK_DEVICE_FAULT", "locked\xff"}}))
                  ->faults,
              MockFaults{});
}

TEST(MockEnv, DeviceRecordsByKind) {
    MockConfig c{"/phone"};
    EXPECT_EQ(mock_device_info(c), (DeviceInfo{"mock:/phone", "Android de teste", "Google",
                                               "MOCK0001", 0x18D1, 0x4EE1, DeviceKind::android}));
    // Only the kind changes, so the id and serial must stay equal while the names and USB numbers
    // differ.
    c.kind = DeviceKind::iphone;
    EXPECT_EQ(mock_device_info(c), (DeviceInfo{"mock:/phone", "iPhone de teste", "Apple Inc.",
                                               "MOCK0001", 0x05AC, 0x12A8, DeviceKind::iphone}));
}

}  // namespace
}  // namespace qvx::device
