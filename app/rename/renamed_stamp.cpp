#include "app/rename/renamed_stamp.hpp"

#include <optional>
#include <string>

#include "platform/fs_fast.hpp"

namespace qvx {

namespace {

const std::string kAttribute(kRenamedAttribute);

bool is_regular_entry(const std::filesystem::path& path) {
    const auto type = fs::entry_type(path);
    return type && *type == fs::FileType::regular;
}

}  // namespace

// Setting or removing an extended attribute changes only the status-change time on Linux: the
// access and modification times stay as they were without being put back. Links are never
// followed: a link in the folder must not lead the mark to a file elsewhere.
void write_renamed_stamp(const std::filesystem::path& path) {
    if (is_regular_entry(path))
        (void)fs::set_xattr_no_follow(path, kAttribute, "1");
}

bool has_renamed_stamp(const std::filesystem::path& path) {
    return fs::has_xattr_no_follow(path, kAttribute);
}

void remove_renamed_stamp(const std::filesystem::path& path) {
    if (is_regular_entry(path))
        (void)fs::remove_xattr_no_follow(path, kAttribute);
}

void XattrRenameStamp::write_renamed_stamp(const std::filesystem::path& path) const {
    qvx::write_renamed_stamp(path);
}

bool XattrRenameStamp::has_renamed_stamp(const std::filesystem::path& path) const {
    return qvx::has_renamed_stamp(path);
}

void XattrRenameStamp::remove_renamed_stamp(const std::filesystem::path& path) const {
    qvx::remove_renamed_stamp(path);
}

// No look at the entry first: removing never follows a link, and the system keeps user
// attributes on no link or special file; the entry is a file the run renamed.
void XattrRenameStamp::remove_renamed_stamp_of_run_file(int dir, const std::string& name) const {
    (void)fs::remove_xattr_at(dir, name, kAttribute);
}

const RenameStamp& renamed_stamp_service() {
    static const XattrRenameStamp instance;
    return instance;
}

}  // namespace qvx
