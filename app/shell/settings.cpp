/*
 * Converts a settings record to JSON and back through one table, which pairs each key with a
 * reader and a writer for its member. Writing walks the table from top to bottom, so the table's
 * order is the order of the output. Reading fills a default-initialised record, matching object
 * members by key and array items by table position. Both directions stop at the first entry that
 * reports an error and return its text instead of a partial result. The code keeps no mutable
 * state of its own.
 */
#include "app/shell/settings.hpp"

#include <fmt/format.h>

#include "qvx-core/unicode.hpp"

namespace qvx::shell {

namespace {

using ReadFn = std::expected<void, std::string> (*)(Settings&, const JsonNode&);
using WriteFn = std::expected<host::Json, std::string> (*)(const Settings&);

// One row of the table. Plain function pointers suffice because the member to access is a template
// argument of the functions, so rows hold nothing but constants.
struct Field {
    std::string_view key;
    ReadFn read;
    WriteFn write;
};

template <bool Settings::*M>
std::expected<void, std::string> read_bool(Settings& s, const JsonNode& n) {
    // The fallback comes from a fresh record, not from what `s` holds, so the factory value is
    // stated once, in the struct. For `skipStamped`, null or "no" gives true.
    s.*M = n.type == JsonNode::Type::boolean ? n.boolean : Settings{}.*M;
    return {};
}

template <bool Settings::*M>
std::expected<host::Json, std::string> write_bool(const Settings& s) {
    return host::Json(s.*M);
}

// Never fails: a wrong type and an unknown text both leave `value` empty and end in the default.
// "byweek" for `folderOrganization` gives `none`, and "Copy" for `applyMode` gives `ask`, since
// letter case counts.
template <typename E, E Settings::*M>
std::expected<void, std::string> read_enum(Settings& s, const JsonNode& n) {
    std::optional<E> value;
    if (n.type == JsonNode::Type::string)
        value = enum_from_text<E>(n.string);
    s.*M = value ? *value : Settings{}.*M;
    return {};
}

template <typename E, E Settings::*M>
std::expected<host::Json, std::string> write_enum(const Settings& s) {
    return host::Json(std::string(enum_text(s.*M)));
}

// The strict reader: a bad path is an error, not a default, because a silently dropped folder
// could send downloads somewhere the user did not choose.
template <std::optional<std::string> Settings::*M>
std::expected<void, std::string> read_path(Settings& s, const JsonNode& n) {
    if (n.type == JsonNode::Type::null) {
        s.*M = std::nullopt;
        return {};
    }
    if (n.type == JsonNode::Type::string) {
        // The text is taken as it is; neither its form nor the existence of the folder is checked
        // here.
        s.*M = n.string;
        return {};
    }
    return std::unexpected(invalid_type_error(n, "a string"));
}

// The one writer that can fail. JSON text must be valid Unicode, while a path held in memory may
// contain arbitrary bytes, so the check comes before the value is built.
template <std::optional<std::string> Settings::*M>
std::expected<host::Json, std::string> write_path(const Settings& s) {
    const auto& path = s.*M;
    if (!path)
        return host::Json(nullptr);
    if (!unicode::is_valid_utf8(*path))
        return std::unexpected(std::string(kInvalidPathText));
    return host::Json(*path);
}

#define QVX_BOOL(key, member)                                              \
    Field {                                                                \
        key, &read_bool<&Settings::member>, &write_bool<&Settings::member> \
    }
// The enumeration type is passed as well because the templates take it ahead of the member
// pointer, whose own type depends on it.
#define QVX_ENUM(key, type, member)                                                    \
    Field {                                                                            \
        key, &read_enum<type, &Settings::member>, &write_enum<type, &Settings::member> \
    }
#define QVX_PATH(key, member)                                              \
    Field {                                                                \
        key, &read_path<&Settings::member>, &write_path<&Settings::member> \
    }

// The twenty keys in their fixed order (file, replies, events and the array form).
const std::array<Field, 20> kFields{
    QVX_BOOL("notifyOnDeviceConnect", notify_on_device_connect),
    QVX_BOOL("openWindowOnDeviceConnect", open_window_on_device_connect),
    QVX_BOOL("keepRunningInBackground", keep_running_in_background),
    QVX_BOOL("openAtLogin", open_at_login),
    QVX_BOOL("startMinimized", start_minimized),
    QVX_BOOL("autoSelectNewOnKnownDevice", auto_select_new_on_known_device),
    QVX_BOOL("showOtherDeviceFiles", show_other_device_files),
    QVX_ENUM("downloadDestinationMode", DestinationMode, download_destination_mode),
    QVX_PATH("lastDownloadDestination", last_download_destination),
    QVX_PATH("fixedDownloadDestination", fixed_download_destination),
    QVX_BOOL("openFolderWhenDone", open_folder_when_done),
    QVX_ENUM("deleteAfterDefault", DeleteAfterDefault, delete_after_default),
    QVX_BOOL("lastDeleteAfterDevice", last_delete_after_device),
    QVX_BOOL("lastDeleteAfterDrive", last_delete_after_drive),
    QVX_ENUM("nameDateSource", NameDateSource, name_date_source),
    QVX_ENUM("heicConversion", HeicPolicy, heic_conversion),
    QVX_BOOL("deleteHeicAfterConversion", delete_heic_after_conversion),
    QVX_ENUM("folderOrganization", OrganizationMode, folder_organization),
    QVX_BOOL("skipStamped", skip_stamped),
    QVX_ENUM("applyMode", ApplyModePreference, apply_mode),
};

#undef QVX_BOOL
#undef QVX_ENUM
#undef QVX_PATH

}  // namespace

std::expected<host::Json, std::string> settings_to_json(const Settings& settings) {
    host::Json out = host::Json::object();
    for (const Field& f : kFields) {
        auto value = f.write(settings);
        if (!value)
            return std::unexpected(value.error());
        out[std::string(f.key)] = std::move(*value);
    }
    return out;
}

std::expected<std::string, std::string> settings_file_text(const Settings& settings) {
    const auto json = settings_to_json(settings);
    if (!json)
        return std::unexpected(json.error());
    return json->dump(2);
}

// Works on a local record, so a caller that gets an error never sees half-read values.
std::expected<Settings, std::string> read_settings(const JsonNode& node) {
    Settings out;
    if (node.type == JsonNode::Type::array) {
        // Must come before the loop, which uses the item's index in the table: a 21st item would
        // read past its end. Fewer items are fine; the members they would have set keep their
        // defaults.
        if (node.items.size() > kFields.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected struct Settings with {} elements{}",
                            node.items.size(), kFields.size(), position_suffix(node)));
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            const auto read = kFields[i].read(out, node.items[i]);
            if (!read)
                return std::unexpected(read.error());
        }
        return out;
    }
    if (node.type != JsonNode::Type::object)
        return std::unexpected(invalid_type_error(node, "struct Settings"));

    // One flag per table row, so repeats are noticed for known keys only. Two "theme" members
    // pass, two "applyMode" members do not.
    std::array<bool, kFields.size()> seen{};
    for (const auto& [key, value] : node.members) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].key != key)
                continue;
            if (seen[i])
                return std::unexpected(
                    fmt::format("duplicate field `{}`{}", key, position_suffix(value)));
            // Set before the value is read, so a key counts as seen even when its value was
            // replaced by the default.
            seen[i] = true;
            const auto read = kFields[i].read(out, value);
            if (!read)
                return std::unexpected(read.error());
            break;
        }
    }
    return out;
}

}  // namespace qvx::shell
