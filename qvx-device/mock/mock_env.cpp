/*
 * Turns environment text into the mock's configuration and its device record. The lookup is passed
 * in, so the parsing can run on the process environment or on a plain map. The folder variable is
 * read first and decides whether there is a configuration at all; the others then overwrite
 * defaults one by one. The device record is derived from the finished configuration alone.
 */
#include "qvx-device/mock/mock_env.hpp"

#include <cstdlib>
#include <limits>

#include "qvx-core/unicode.hpp"
#include "qvx-device/classify.hpp"
#include "qvx-device/folder_order.hpp"

namespace qvx::device {

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        // The value is copied into a string because the memory getenv returns belongs to the
        // environment and may change with it.
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
}

std::optional<std::uint64_t> parse_mock_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 passes
        // and gives the 64-bit maximum, while the digit 6 lowers the bound to 1844674407370955160
        // and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

DeviceKind parse_mock_kind(const std::optional<std::string>& value) {
    if (!value)
        return DeviceKind::android;
    return ascii_iequals(*value, "ios") || ascii_iequals(*value, "apple") ||
                   ascii_iequals(*value, "iphone")
               ? DeviceKind::iphone
               : DeviceKind::android;
}

MockFaults parse_mock_faults(std::string_view value) {
    MockFaults faults;
    std::size_t start = 0;
    // The bound includes the size so that an empty last piece, as after a trailing comma, is
    // visited and skipped. The last piece sets start to size + 1, which ends the loop.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string_view piece = unicode::trim_white_space(value.substr(start, end - start));
        start = end + 1;
        if (piece.empty())
            continue;
        const auto colon = piece.find(':');
        const std::string_view name = piece.substr(0, colon);
        // The number is parsed for each name, but the three flags ignore it: "locked:0" still
        // locks.
        const std::uint64_t number =
            colon == std::string_view::npos
                ? 0
                : parse_mock_number(unicode::trim_white_space(piece.substr(colon + 1))).value_or(0);
        if (ascii_iequals(name, "locked"))
            faults.locked = true;
        else if (ascii_iequals(name, "charge-only"))
            faults.charge_only = true;
        else if (ascii_iequals(name, "delete-fails"))
            faults.delete_fails = true;
        else if (ascii_iequals(name, "unknown-size"))
            faults.unknown_size = number;
        else if (ascii_iequals(name, "disconnect-after"))
            faults.disconnect_after = number;
    }
    return faults;
}

namespace {

// A text variable: absent when unset or not valid UTF-8.
std::optional<std::string> text_var(const EnvLookup& env, const char* name) {
    auto v = env(name);
    if (v && !unicode::is_valid_utf8(*v))
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<MockConfig> mock_config_from_env(const EnvLookup& env) {
    // Read without the UTF-8 check the others get, since a path may hold arbitrary bytes.
    auto root = env("QVX_MOCK_DEVICE");
    if (!root || root->empty())
        return std::nullopt;
    MockConfig config;
    config.root = std::filesystem::path(*root);
    config.kind = parse_mock_kind(text_var(env, "QVX_MOCK_DEVICE_KIND"));
    if (auto faults = text_var(env, "QVX_MOCK_DEVICE_FAULT"))
        config.faults = parse_mock_faults(*faults);
    if (auto delay = text_var(env, "QVX_MOCK_DEVICE_DELAY_MS")) {
        if (auto ms = parse_mock_number(*delay)) {
            // A larger value would turn negative in the signed cast, so it is capped.
            constexpr auto most =
                static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
            config.delay =
                std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, most)));
        }
    }
    if (auto chunk = text_var(env, "QVX_MOCK_DEVICE_CHUNK")) {
        // Zero becomes 1, because a read loop with chunks of 0 bytes would never advance.
        if (auto bytes = parse_mock_number(*chunk))
            config.chunk_size = std::max<std::uint64_t>(*bytes, 1);
    }
    // Exact match: an unset variable compares unequal, and so does "1 ".
    config.allow_delete = text_var(env, "QVX_MOCK_DEVICE_ALLOW_DELETE") == "1";
    return config;
}

DeviceInfo mock_device_info(const MockConfig& config) {
    const bool iphone = config.kind == DeviceKind::iphone;
    DeviceInfo info;
    // The id is text, so bytes that are not UTF-8 are replaced here; the usable path stays in
    // config.root.
    info.id = "mock:" + unicode::lossy_utf8(config.root.native());
    info.name = iphone ? "iPhone de teste" : "Android de teste";
    info.manufacturer = iphone ? "Apple Inc." : "Google";
    info.serial = "MOCK0001";
    info.usbVendorId = iphone ? 0x05AC : 0x18D1;
    info.usbProductId = iphone ? 0x12A8 : 0x4EE1;
    info.kind = iphone ? DeviceKind::iphone : DeviceKind::android;
    return info;
}

}  // namespace qvx::device
