// The built-in configuration as the repository ships it (ui/config.json), for tests run through
// ctest, which names the source folder in QVX_SOURCE_DIR. Empty when that variable is unset.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qvx::shell::testing_support {

inline std::string shipped_config() {
    const char* source = std::getenv("QVX_SOURCE_DIR");
    if (!source)
        return {};
    std::ifstream in(std::string(source) + "/ui/config.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qvx::shell::testing_support
