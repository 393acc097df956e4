// The built-in configuration, compiled into the executable (ui/config.json beside the
// interface files): the application's identity, its one window "main", the content security
// policy of the page and the update service's settings. Read once at start-up; nothing of it
// comes from disk at run time. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvx::shell {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;
    std::string install_mode;
};

struct BuiltInConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    // Directives in the file's order, each with its sources.
    std::vector<std::pair<std::string, std::vector<std::string>>> csp;
    UpdaterConfig updater;
};

// Reads the configuration; the error names what is missing or of the wrong type.
std::expected<BuiltInConfig, std::string> parse_built_in_config(std::string_view text);

// The policy as one header value: "directive source source; directive source; ...".
std::string content_security_policy(const BuiltInConfig& config);

}  // namespace qvx::shell
