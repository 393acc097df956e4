#include "app/external/drive_list.hpp"

#include "qvx-core/unicode.hpp"

namespace qvx::external {

std::vector<DriveEntry> drive_entries(const std::vector<volumes::Volume>& found) {
    std::vector<DriveEntry> out;
    for (const volumes::Volume& v : found) {
        if (!unicode::is_valid_utf8(v.mount_point))
            continue;
        DriveEntry e;
        e.path = v.mount_point;
        e.label = v.mount_point;
        if (v.label) {
            std::string text = unicode::lossy_utf8(*v.label);
            if (!unicode::trim_white_space(text).empty())
                e.label = std::move(text);
        }
        e.kind = v.kind;
        e.total_bytes = v.total_bytes;
        e.free_bytes = v.free_bytes;
        out.push_back(std::move(e));
    }
    return out;
}

host::Json drive_entries_json(const std::vector<DriveEntry>& entries) {
    host::Json out = host::Json::array();
    for (const DriveEntry& e : entries) {
        host::Json row = host::Json::object();
        row["path"] = e.path;
        row["label"] = e.label;
        row["kind"] = e.kind == volumes::DriveKind::removable ? "removable" : "external";
        row["totalBytes"] = e.total_bytes;
        row["freeBytes"] = e.free_bytes;
        out.push_back(std::move(row));
    }
    return out;
}

void qvx_drives_list(const shell::App&, host::CommandRequest request) {
    request.reply.resolve(drive_entries_json(drive_entries(volumes::list_external_volumes())));
}

}  // namespace qvx::external
