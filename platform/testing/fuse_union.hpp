// For tests: a FUSE union mounted at `at` for the life of the object, over the folder `lower`
// (seen through it), with a writable layer made fresh beside `at` where the union has one:
// mergerfs (its one branch is `lower`), fuse-overlayfs and unionfs-fuse (copy-on-write). The
// tools are not needed by the build: `mounted()` is false with the reason when one is missing or
// the machine refuses FUSE, for a clean skip. The destructor unmounts (`fusermount -u`).
// `FuseUnionOptions` start it as a user may: with a mount type of their own choosing
// (`-o subtype=`, shown as "fuse.<subtype>") and with every path relative to a folder it is
// started in, as the mount table and the daemon's command line then show them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/run_tool.hpp"

namespace qvx::testing_support {

enum class FuseUnionKind { mergerfs, fuse_overlayfs, unionfs_fuse };

struct FuseUnionOptions {
    std::string subtype;          // empty: the program's own
    bool relative = false;        // paths relative to the parent folder of `at`
    std::filesystem::path upper;  // the writable layer; empty: "<at>.upper"
};

class FuseUnion {
  public:
    FuseUnion(FuseUnionKind kind, const std::filesystem::path& lower,
              const std::filesystem::path& at, const FuseUnionOptions& options = {})
        : at_(at) {
        const std::filesystem::path upper =
            options.upper.empty() ? std::filesystem::path(at.string() + ".upper") : options.upper;
        const std::filesystem::path work = at.string() + ".work";
        std::error_code ec;
        for (const auto& folder : {at, upper, work})
            std::filesystem::create_directories(folder, ec);
        const std::filesystem::path cwd = options.relative ? at.parent_path() : "";
        const auto shown = [&](const std::filesystem::path& p) {
            return options.relative ? std::filesystem::relative(p, cwd, ec).string() : p.string();
        };
        std::vector<std::string> argv;
        switch (kind) {
            case FuseUnionKind::mergerfs:
                argv = {"mergerfs", shown(lower), shown(at)};
                break;
            case FuseUnionKind::fuse_overlayfs:
                argv = {"fuse-overlayfs", "-o",
                        "lowerdir=" + shown(lower) + ",upperdir=" + shown(upper) +
                            ",workdir=" + shown(work),
                        shown(at)};
                break;
            case FuseUnionKind::unionfs_fuse:
                argv = {"unionfs-fuse", "-o", "cow", shown(upper) + "=RW:" + shown(lower) + "=RO",
                        shown(at)};
                break;
        }
        if (!options.subtype.empty())
            argv.insert(argv.begin() + 1, {"-o", "subtype=" + options.subtype});
        name_ = argv[0];
        mounted_ = run_tool(argv, at.string() + ".log", why_, cwd) == 0;
        if (!mounted_ && why_.empty())
            why_ = name_ + " failed";
    }
    ~FuseUnion() {
        if (mounted_) {
            std::string out;
            (void)run_tool({"fusermount", "-u", "-z", at_.string()}, at_.string() + ".log", out);
        }
    }
    FuseUnion(const FuseUnion&) = delete;
    FuseUnion& operator=(const FuseUnion&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }
    const std::string& name() const { return name_; }

  private:
    std::filesystem::path at_;
    std::string name_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace qvx::testing_support
