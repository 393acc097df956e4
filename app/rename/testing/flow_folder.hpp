// For end-to-end tests of the folder rename commands: a generated folder that holds one of
// every case a phone folder brings (a Live Photo pair, a burst of two shots in one second, an
// edited photo beside its original, a HEIC, a file without a date, a file renamed before, and
// a photo whose new name is already taken by a file renamed before), the commands of the flow
// as one-line helpers, and the folder's content as (relative path -> bytes) to compare before
// and after. Header-only test support.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/rename/apply_job.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/rename/scan_job.hpp"
#include "app/rename/testing/heic_writer.hpp"
#include "app/rename/testing/rename_fixture.hpp"
#include "platform/testing/fuse_hidden.hpp"

namespace qvx::folder_rename::testing_support {

inline constexpr std::int64_t kT = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// A small real HEIC; empty when this machine's libheif cannot encode one.
inline std::string small_heic() {
    const auto bytes =
        qvx::testing_support::encode_heic(qvx::testing_support::quadrant_image(64, 48), 1, nullptr);
    return std::string(bytes.begin(), bytes.end());
}

// Fills `dir`; answers false when no HEIC could be made.
inline bool make_flow_folder(const stdfs::path& dir) {
    const std::string heic = small_heic();
    if (heic.empty())
        return false;
    put_file(dir / "IMG_0001.JPG", "live still", kT);
    put_file(dir / "IMG_0001.MOV", "live movie", kT);
    put_file(dir / "IMG_0002.JPG", "burst 1", kT + 60);
    put_file(dir / "IMG_0003.JPG", "burst 2", kT + 60);
    put_file(dir / "IMG_0004.HEIC", heic, kT + 120);
    put_file(dir / "IMG_0005.JPG", "unedited", kT + 180);
    put_file(dir / "IMG_E0005.JPG", "edited", kT + 180);
    put_file(dir / "stamped.jpg", "renamed before", kT + 240);
    put_file(dir / "20231114_222000.jpg", "existing", kT + 400);
    put_file(dir / "IMG_0006.JPG", "incoming", kT + 400);
    write_renamed_stamp(dir / "stamped.jpg");
    write_renamed_stamp(dir / "20231114_222000.jpg");
    stdfs::create_symlink(dir / "nowhere.jpg", dir / "broken.jpg");  // no date to be found
    return true;
}

// Every regular file below `dir` (links not followed) except the rename log, by relative path.
inline std::map<std::string, std::string> contents(const stdfs::path& dir) {
    ::qvx::testing_support::wait_out_fuse_hidden(dir);
    std::map<std::string, std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::end(it); ++it) {
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        const std::string rel = stdfs::relative(it->path(), dir).generic_string();
        if (rel == "_rename_log.csv")
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

inline std::multiset<std::string> values(const std::map<std::string, std::string>& files) {
    std::multiset<std::string> out;
    for (const auto& [name, bytes] : files)
        out.insert(bytes);
    return out;
}

inline bool is_jpeg(const std::string& bytes) {
    return bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
}

// Opens the fixture's folder and scans photos and videos; answers the review.
inline Json open_and_scan(RenameFixture& f, Json kinds = {"photo", "video"}) {
    EXPECT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
    const std::size_t before = f.payloads(kScanDoneEvent).size();
    EXPECT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", std::move(kinds)}}).ok);
    return f.wait_done(kScanDoneEvent, before + 1)["review"];
}

inline Json prepare(RenameFixture& f, Json args = {{"convertHeic", true}}) {
    const host::Answer answer = f.invoke("qvx_rename_prepare", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
}

// Starts an apply and waits for its done event; answers that event's payload.
inline Json apply(RenameFixture& f, Json args) {
    const std::size_t before = f.payloads(kApplyDoneEvent).size();
    const host::Answer answer = f.invoke("qvx_rename_apply", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value;
    if (!answer.ok)
        return answer.value;
    return f.wait_done(kApplyDoneEvent, before + 1);
}

inline Json ok_value(RenameFixture& f, std::string command, Json args = Json::object()) {
    const host::Answer answer = f.invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    return answer.value;
}

}  // namespace qvx::folder_rename::testing_support
