// Test helpers for the folder operations: an in-memory renamed mark, a HEIC converter that
// writes a recognisable stand-in JPEG, small file helpers, and a test base with a fresh folder.
// Single-threaded test use only.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/fs_fast.hpp"
#include "platform/testing/fuse_hidden.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/services.hpp"

namespace qvx::testing_support {

namespace stdfs = std::filesystem;

inline void write_file(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `root` (links not followed) as relative path -> content; on a FUSE
// card, once the driver has let go of files removed while open.
inline std::map<std::string, std::string> tree_of(const stdfs::path& root) {
    wait_out_fuse_hidden(root);
    std::map<std::string, std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::end(it); ++it) {
        if (it->is_regular_file(/*follows*/) && !it->is_symlink())
            out[stdfs::relative(it->path(), root).generic_string()] = read_file(it->path());
    }
    return out;
}

// The mark kept in memory, by path. A run names its files through handles of their folders
// ("/proc/self/fd/<n>/<name>"); such a path is keyed by the folder's path, as a test names it.
class FakeStamp : public RenameStamp {
  public:
    static std::string key(const stdfs::path& path) {
        const std::string text = path.string();
        constexpr std::string_view kHeld = "/proc/self/fd/";
        if (text.starts_with(kHeld)) {
            const auto slash = text.find('/', kHeld.size());
            std::error_code ec;
            const auto folder = stdfs::read_symlink(text.substr(0, slash), ec);
            if (!ec && slash != std::string::npos)
                return (folder / text.substr(slash + 1)).lexically_normal().string();
        }
        return path.lexically_normal().string();
    }
    void write_renamed_stamp(const stdfs::path& path) const override {
        if (fs::exists_no_follow(path))
            marked.insert(key(path));
        ++writes;
    }
    bool has_renamed_stamp(const stdfs::path& path) const override {
        return marked.contains(key(path));
    }
    void remove_renamed_stamp(const stdfs::path& path) const override { marked.erase(key(path)); }
    // The mark follows a file that is renamed outside the engine's view (tests only).
    mutable std::set<std::string> marked;
    mutable int writes = 0;
};

// The mark as the product keeps it, on the file itself (a user extended attribute), for tests
// whose runs are killed in a child process: the mark must outlive the child.
class DiskStamp : public RenameStamp {
  public:
    void write_renamed_stamp(const stdfs::path& path) const override {
        (void)fs::set_xattr_no_follow(path, kMark, "1");
    }
    bool has_renamed_stamp(const stdfs::path& path) const override {
        return fs::has_xattr_no_follow(path, kMark);
    }
    void remove_renamed_stamp(const stdfs::path& path) const override {
        (void)fs::remove_xattr_no_follow(path, kMark);
    }
    static inline const std::string kMark = "user.com.quonderavelix.renamed";
};

// A mark service that does nothing, for runs that measure or ignore marks.
class NoStamp : public RenameStamp {
  public:
    void write_renamed_stamp(const stdfs::path&) const override {}
    bool has_renamed_stamp(const stdfs::path&) const override { return false; }
    void remove_renamed_stamp(const stdfs::path&) const override {}
};

// "Converts" by writing "jpeg:" + the source's content to the target; fails for sources whose
// file name is listed in `failing`, and (as the real one) when the target exists.
class FakeConverter : public HeicConverter {
  public:
    std::expected<void, std::string> convert(const stdfs::path& source,
                                             const stdfs::path& target) const override {
        if (fs::exists_no_follow(target))
            return std::unexpected(std::string("o destino já existe"));
        if (failing.contains(source.filename().string()))
            return std::unexpected(std::string("não foi possível ler o HEIC"));
        const auto content = fs::read_file(source);
        if (!content)
            return std::unexpected(content.error().message());
        if (auto r = fs::write_file(target, "jpeg:" + *content, false); !r)
            return std::unexpected(r.error().message());
        return {};
    }
    std::set<std::string> failing;
};

// A test on a fresh folder with the in-memory mark.
struct FolderTest : ::testing::Test {
    TempDir dir;
    FakeStamp stamp;

    // Writes each relative path with its content, making folders as needed.
    void put(const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files)
            write_file(dir.path() / name, content);
    }
    // The folder's files as relative path -> content, without the rename log.
    std::map<std::string, std::string> files() {
        auto f = tree_of(dir.path());
        f.erase("_rename_log.csv");
        return f;
    }
    // The rename log's content ("" when there is none).
    std::string log() { return read_file(dir.path() / "_rename_log.csv"); }
};

}  // namespace qvx::testing_support
