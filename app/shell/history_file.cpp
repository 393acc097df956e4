/*
 * Converts the device history to its JSON text and back from a parsed tree. Reading goes down
 * level by level, from the root to the devices map, then each device and its fields, and the first
 * error ends it with a text that is passed up unchanged. Nothing is returned from a partly read
 * history. The root and each device may be written as an object or as an array of their fields in
 * order; writing uses objects only.
 */
#include "app/shell/history_file.hpp"

#include <fmt/format.h>

#include "app/shell/rfc3339.hpp"

namespace qvx::shell {

namespace {

using Type = JsonNode::Type;
using Error = std::unexpected<std::string>;

// Two layers of result: the outer one says whether the node was acceptable, the inner one whether
// it held a name. Null is therefore a success with nothing inside, not an error.
std::expected<std::optional<std::string>, std::string> read_name(const JsonNode& n) {
    if (n.type == Type::null)
        return std::optional<std::string>{};
    if (n.type != Type::string)
        return Error(invalid_type_error(n, "a string"));
    return std::optional<std::string>(n.string);
}

// A string that does not parse is an error, not an absent date, so one bad date makes the whole
// history fail to load.
std::expected<std::optional<DateTime>, std::string> read_last_download(const JsonNode& n) {
    if (n.type == Type::null)
        return std::optional<DateTime>{};
    if (n.type != Type::string)
        return Error(invalid_type_error(n, "an RFC 3339 date and time"));
    const auto parsed = parse_rfc3339(n.string);
    if (!parsed)
        return Error(
            fmt::format("invalid RFC 3339 date and time \"{}\"{}", n.string, position_suffix(n)));
    return std::optional<DateTime>(*parsed);
}

// Null is refused here, unlike in the other two fields. Repeated names collapse in the set:
// ["b|2", "a|1", "b|2"] gives two entries.
std::expected<std::set<std::string>, std::string> read_files(const JsonNode& n) {
    if (n.type != Type::array)
        return Error(invalid_type_error(n, "a sequence"));
    std::set<std::string> files;
    for (const JsonNode& item : n.items) {
        if (item.type != Type::string)
            return Error(invalid_type_error(item, "a string"));
        files.insert(item.string);
    }
    return files;
}

std::expected<DeviceHistory, std::string> read_device(const JsonNode& n) {
    DeviceHistory device;
    if (n.type == Type::array) {
        // The array form must hold exactly name, last download and files in that order. [null,
        // null, ["a|1"]] is a nameless device with one file; [null, []] stops here with length 2,
        // before an element is read.
        if (n.items.size() != 3)
            return Error(
                fmt::format("invalid length {}, expected struct DeviceHistory with 3 "
                            "elements{}",
                            n.items.size(), position_suffix(n)));
        auto name = read_name(n.items[0]);
        if (!name)
            return Error(name.error());
        auto last = read_last_download(n.items[1]);
        if (!last)
            return Error(last.error());
        auto files = read_files(n.items[2]);
        if (!files)
            return Error(files.error());
        device.name = std::move(*name);
        device.last_download = *last;
        device.files = std::move(*files);
        return device;
    }
    if (n.type != Type::object)
        return Error(invalid_type_error(n, "struct DeviceHistory"));

    // Flags are needed because the fields can't tell: after "name": null the device looks just as
    // it did before the key was read, and a second "name" would go unnoticed.
    bool seen_name = false, seen_last = false, seen_files = false;
    auto once = [](bool& seen, std::string_view key,
                   const JsonNode& value) -> std::expected<void, std::string> {
        if (seen)
            return Error(fmt::format("duplicate field `{}`{}", key, position_suffix(value)));
        seen = true;
        return {};
    };
    // A key that matches none of the three branches falls through without its value being checked,
    // so a file with extra fields still loads.
    for (const auto& [key, value] : n.members) {
        if (key == "name") {
            if (auto ok = once(seen_name, key, value); !ok)
                return Error(ok.error());
            auto name = read_name(value);
            if (!name)
                return Error(name.error());
            device.name = std::move(*name);
        } else if (key == "lastDownload") {
            if (auto ok = once(seen_last, key, value); !ok)
                return Error(ok.error());
            auto last = read_last_download(value);
            if (!last)
                return Error(last.error());
            device.last_download = *last;
        } else if (key == "files") {
            if (auto ok = once(seen_files, key, value); !ok)
                return Error(ok.error());
            auto files = read_files(value);
            if (!files)
                return Error(files.error());
            device.files = std::move(*files);
        }
    }
    // Name and last download may be left out and stay absent; only the file list must be there,
    // though it may be empty.
    if (!seen_files)
        return Error(fmt::format("missing field `files`{}", position_suffix(n)));
    return device;
}

std::expected<HistoryStore, std::string> read_devices(const JsonNode& n) {
    if (n.type != Type::object)
        return Error(invalid_type_error(n, "a map"));
    HistoryStore store;
    for (const auto& [key, value] : n.members) {
        auto device = read_device(value);
        if (!device)
            return Error(device.error());
        // The whole entry is replaced, not merged: files listed under the earlier copy of the key
        // are lost. The earlier copy must still be valid, since it was read before being replaced.
        store.devices[key] = std::move(*device);  // a later repeat of the key wins
    }
    return store;
}

}  // namespace

std::string history_file_text(const HistoryStore& store) {
    host::Json devices = host::Json::object();
    for (const auto& [key, device] : store.devices) {
        host::Json entry = host::Json::object();
        // An absent name or date is written as null, so an entry has all three keys even when
        // nothing is known about the device.
        entry["name"] = device.name ? host::Json(*device.name) : host::Json(nullptr);
        entry["lastDownload"] = device.last_download
                                    ? host::Json(format_rfc3339_utc(*device.last_download))
                                    : host::Json(nullptr);
        host::Json files = host::Json::array();
        for (const auto& f : device.files)
            files.push_back(f);
        entry["files"] = std::move(files);
        devices[key] = std::move(entry);
    }
    host::Json root = host::Json::object();
    root["devices"] = std::move(devices);
    // The third argument keeps non-ASCII text as it is instead of escaping it. Without the
    // `replace` handler, dump would throw on the first string that is not valid UTF-8.
    return root.dump(2, ' ', false, host::Json::error_handler_t::replace);
}

std::expected<HistoryStore, std::string> read_history(const JsonNode& node) {
    if (node.type == Type::array) {
        // The array form of the root holds just the devices map, as in [{"k": ...}]; an empty
        // array or a second element is an error.
        if (node.items.size() != 1)
            return Error(
                fmt::format("invalid length {}, expected struct HistoryStore with 1 "
                            "element{}",
                            node.items.size(), position_suffix(node)));
        return read_devices(node.items[0]);
    }
    if (node.type != Type::object)
        return Error(invalid_type_error(node, "struct HistoryStore"));
    // Points into `node`, which outlives this call. The devices are read only after every root
    // member has been looked at, so a second "devices" is reported before any error inside the
    // first.
    const JsonNode* devices = nullptr;
    for (const auto& [key, value] : node.members) {
        if (key != "devices")
            continue;
        if (devices)
            return Error(fmt::format("duplicate field `devices`{}", position_suffix(value)));
        devices = &value;
    }
    if (!devices)
        return Error(fmt::format("missing field `devices`{}", position_suffix(node)));
    return read_devices(*devices);
}

}  // namespace qvx::shell
