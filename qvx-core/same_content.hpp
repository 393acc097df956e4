// Whether two files hold the same bytes: the check before an original goes for its copy, or
// before a copy found in place is taken for one. Reads both files; any thread.
#pragma once

#include <filesystem>

namespace qvx {

// True when both are readable regular files (links not followed) with the same bytes.
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qvx
