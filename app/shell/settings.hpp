// The user's settings: twenty keys in a fixed order, their enumerations, the factory defaults,
// the JSON writers (compact for replies and events, pretty for the file) and the lenient
// reader that the settings file and the settings command share. Plain values; safe from any
// thread. `AppState` keeps the one live record behind its settings lock.
#pragma once

#include "qvx-core/organization.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/json_tree.hpp"

namespace qvx::shell {

enum class DestinationMode : std::uint8_t { ask, last, fixed };
enum class DeleteAfterDefault : std::uint8_t { off, on, last };
enum class NameDateSource : std::uint8_t { creation, modification };
enum class HeicPolicy : std::uint8_t { ask, convert, keep };
// The date sub-folder rule of the naming engine.
using OrganizationMode = qvx::OrganizationMode;
enum class ApplyModePreference : std::uint8_t { ask, rename, copy };

// The member texts of each enumeration, in member order.
template <typename E>
struct EnumTexts;
template <>
struct EnumTexts<DestinationMode> {
    static constexpr std::array<std::string_view, 3> names{"ask", "last", "fixed"};
};
template <>
struct EnumTexts<DeleteAfterDefault> {
    static constexpr std::array<std::string_view, 3> names{"off", "on", "last"};
};
template <>
struct EnumTexts<NameDateSource> {
    static constexpr std::array<std::string_view, 2> names{"creation", "modification"};
};
template <>
struct EnumTexts<HeicPolicy> {
    static constexpr std::array<std::string_view, 3> names{"ask", "convert", "keep"};
};
template <>
struct EnumTexts<OrganizationMode> {
    static constexpr std::array<std::string_view, 7> names{
        "none", "byDay", "byMonth", "byMonthDay", "byYear", "byYearMonth", "byYearMonthDay"};
};
template <>
struct EnumTexts<ApplyModePreference> {
    static constexpr std::array<std::string_view, 3> names{"ask", "rename", "copy"};
};

template <typename E>
constexpr std::string_view enum_text(E value) {
    return EnumTexts<E>::names[static_cast<std::size_t>(value)];
}

// The member whose text equals `text` exactly (letter case counts).
template <typename E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
    for (std::size_t i = 0; i < EnumTexts<E>::names.size(); ++i)
        if (EnumTexts<E>::names[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

struct Settings {
    bool notify_on_device_connect = true;
    bool open_window_on_device_connect = false;
    bool keep_running_in_background = true;
    bool open_at_login = false;
    bool start_minimized = false;
    bool auto_select_new_on_known_device = false;
    bool show_other_device_files = false;
    DestinationMode download_destination_mode = DestinationMode::ask;
    std::optional<std::string> last_download_destination;
    std::optional<std::string> fixed_download_destination;
    bool open_folder_when_done = false;
    DeleteAfterDefault delete_after_default = DeleteAfterDefault::off;
    bool last_delete_after_device = false;
    bool last_delete_after_drive = false;
    NameDateSource name_date_source = NameDateSource::creation;
    HeicPolicy heic_conversion = HeicPolicy::ask;
    bool delete_heic_after_conversion = false;
    OrganizationMode folder_organization = OrganizationMode::none;
    bool skip_stamped = true;
    ApplyModePreference apply_mode = ApplyModePreference::ask;

    bool operator==(const Settings&) const = default;
};

// The writer's failure for a path that is not valid UTF-8.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// The record as a JSON object with all twenty keys in order; fails with `kInvalidPathText`.
std::expected<host::Json, std::string> settings_to_json(const Settings& settings);

// The file layout: "{", one key per line indented by two spaces, "}" without a final line feed.
std::expected<std::string, std::string> settings_file_text(const Settings& settings);

// Reads a record: an object (unknown keys ignored, a repeated known key rejected, a missing
// key defaulted, a boolean or enumeration of the wrong type or text defaulted, a path that is
// neither null nor a string rejected) or an array of the values in key order (at most twenty,
// missing trailing values defaulted). The error text says what was wrong and where.
std::expected<Settings, std::string> read_settings(const JsonNode& node);

}  // namespace qvx::shell
