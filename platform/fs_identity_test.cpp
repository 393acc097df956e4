#include "platform/fs_identity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace qvx::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(SameEntry, OnlyOneNameOfOneFile) {
    testing_support::TempDir dir;
    const auto p = [&](const char* name) { return dir.path() / name; };
    std::ofstream(p("IMG.JPG")) << "a";
    std::ofstream(p("img.jpg")) << "b";
    std::ofstream(p("one")) << "c";
    stdfs::create_hard_link(p("one"), p("two"));
    stdfs::create_directory(p("dir"));
    stdfs::create_symlink(p("IMG.JPG"), p("link"));

    EXPECT_TRUE(same_entry(p("IMG.JPG"), p("IMG.JPG")));
    EXPECT_TRUE(same_entry(p("dir"), dir.path() / "dir/../dir"));
    EXPECT_FALSE(same_entry(p("IMG.JPG"), p("img.jpg"))) << "case-sensitive file system";
    EXPECT_FALSE(same_entry(p("one"), p("two"))) << "hard links leave one at a time";
    EXPECT_FALSE(same_entry(p("link"), p("IMG.JPG"))) << "a link is not its target";
    EXPECT_FALSE(same_entry(p("missing"), p("missing")));
}

}  // namespace
}  // namespace qvx::fs
