// A set of exact names (relative, '/'-separated paths as the review lists show them), ordered by
// their bytes. Used wherever a caller hands the engine a set of names: the files a scan is
// limited to, the unchecked review rows, the names already converted, the plan's conversions.
// Membership compares exact text; iteration is in byte order, so nothing depends on hashing.
// Plain value; no sharing between threads without the owner's lock.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace qvx {

using NameSet = std::set<std::string, std::less<>>;

}  // namespace qvx
