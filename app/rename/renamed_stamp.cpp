#include "app/rename/renamed_stamp.hpp"

#include <optional>
#include <string>

#include "platform/fs.hpp"

namespace qvx {

namespace {

const std::string kAttribute(kRenamedAttribute);

// The file's times when `path`, links followed, is a regular file.
std::optional<fs::FileTimes> regular_file_times(const std::filesystem::path& path) {
    const auto st = fs::stat(path, /*follow=*/true);
    if (!st || st->type != fs::FileType::regular)
        return std::nullopt;
    return st->times;
}

void restore_file_times(const std::filesystem::path& path, const fs::FileTimes& times) {
    (void)fs::set_times(path, times.accessed_ns, times.modified_ns);
}

}  // namespace

void write_renamed_stamp(const std::filesystem::path& path) {
    const auto times = regular_file_times(path);
    if (!times)
        return;
    if (!fs::set_xattr(path, kAttribute, "1"))
        return;
    restore_file_times(path, *times);
}

bool has_renamed_stamp(const std::filesystem::path& path) {
    const auto value = fs::get_xattr(path, kAttribute);
    return value && value->has_value();
}

void remove_renamed_stamp(const std::filesystem::path& path) {
    if (!has_renamed_stamp(path))
        return;
    const auto times = regular_file_times(path);
    if (!times)
        return;
    if (!fs::remove_xattr(path, kAttribute))
        return;
    restore_file_times(path, *times);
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

const RenameStamp& renamed_stamp_service() {
    static const XattrRenameStamp instance;
    return instance;
}

}  // namespace qvx
