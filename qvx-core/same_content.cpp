/*
 * Opens both files, compares their sizes, then reads them in step until a piece differs or both
 * end together. A failure to open, stat or read gives false, so false can also mean that the
 * comparison was not possible.
 */
#include "qvx-core/same_content.hpp"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/fs_own.hpp"

namespace qvx {

// Compared a piece at a time: the two can be videos of several gigabytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto fa = fs::open_regular_for_reading(a, false);
    const auto fb = fs::open_regular_for_reading(b, false);
    if (!fa || !fb)
        return false;
    struct stat sa {};
    struct stat sb {};
    if (::fstat(fa->get(), &sa) != 0 || ::fstat(fb->get(), &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> pa(kPiece);
    std::vector<char> pb(kPiece);
    while (true) {
        const ssize_t na = fs::read_up_to(fa->get(), pa.data(), pa.size());
        const ssize_t nb = fs::read_up_to(fb->get(), pb.data(), pb.size());
        // A negative nb is caught too, because na is at least zero once the first test passes.
        if (na < 0 || na != nb)
            return false;
        // Both counts are zero here, so two empty files compare as the same.
        if (na == 0)
            return true;
        if (std::memcmp(pa.data(), pb.data(), static_cast<std::size_t>(na)) != 0)
            return false;
    }
}

}  // namespace qvx
