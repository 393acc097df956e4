/*
 * Answers the drive list command in three steps: the volumes found become entries, the entries
 * become JSON rows, and the array resolves the request. Both conversions depend on their arguments
 * alone, so they can be used without a running application; the command itself adds the
 * restoration of photos set aside.
 */
#include "app/external/drive_list.hpp"

#include "app/external/set_aside.hpp"
#include "app/shell/app.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/state.hpp"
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
            // Trimming only decides whether the label counts: " My Card " is stored with its
            // blanks, while a label of blanks leaves the path set above.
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

void qvx_drives_list(const shell::App& app, host::CommandRequest request) {
    // The sizes sent are those read here, before the restoration below moves any photo.
    const std::vector<volumes::Volume> found = volumes::list_external_volumes();
    // A drive that came back gets back the photos a kill left set aside on it. Not while a job
    // runs: a deleting copy of this instance holds its own set-aside photos and notes.
    if (!shell::current_job_kind(app.state().jobs))
        (void)restore_registered_set_asides(SetAsideRegister::beside_logs(app.state().log_dir), {},
                                            &app.state().activity);
    // The restoration's result is dropped, so the list is sent whether or not photos came back.
    request.reply.resolve(drive_entries_json(drive_entries(found)));
}

}  // namespace qvx::external
