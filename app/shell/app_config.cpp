/*
 * Turns the built-in JSON text into a `BuiltInConfig` and renders its content security policy as a
 * header value. Parsing reads the identity, window and updater fields in a fixed order, then the
 * policy, and stops at the first problem with an error that names it. No partly filled
 * configuration is ever returned. The policy's directives stay in file order from the JSON through
 * to the header text.
 */
#include "app/shell/app_config.hpp"

#include <nlohmann/json.hpp>

namespace qvx::shell {

namespace {

using Json = nlohmann::ordered_json;

// `path` only labels the error text; the lookup uses `object` and `key`. A section that is not an
// object is reported like a missing key.
template <typename T>
std::expected<T, std::string> field(const Json& object, std::string_view path, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return std::unexpected("built-in configuration: missing " + std::string(path) + "." + key);
    // The library throws when a value cannot be converted to T, and catching it here keeps the
    // parser's errors in its return value.
    try {
        return object.at(key).get<T>();
    } catch (const Json::exception&) {
        return std::unexpected("built-in configuration: " + std::string(path) + "." + key +
                               " has the wrong type");
    }
}

}  // namespace

std::expected<BuiltInConfig, std::string> parse_built_in_config(std::string_view text) {
    // The last argument turns parse exceptions off, so malformed text gives a discarded value that
    // the next check refuses.
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::unexpected(std::string("built-in configuration: not a JSON object"));
    BuiltInConfig config;
    // A missing section becomes null, and the first field read from it reports the error: `{}`
    // gives "missing identity.productName". The conditional makes a temporary, which the reference
    // keeps alive to the end of the function.
    const Json& identity = root.contains("identity") ? root["identity"] : Json();
    const Json& window = root.contains("window") ? root["window"] : Json();
    const Json& updater = root.contains("updater") ? root["updater"] : Json();

// The `return` leaves the enclosing parser, so the first bad field ends the reading. The do-while
// makes each use a single statement.
#define QVX_TAKE(target, object, path, key, type)    \
    do {                                             \
        auto value = field<type>(object, path, key); \
        if (!value)                                  \
            return std::unexpected(value.error());   \
        target = std::move(*value);                  \
    } while (false)

    QVX_TAKE(config.product_name, identity, "identity", "productName", std::string);
    QVX_TAKE(config.version, identity, "identity", "version", std::string);
    QVX_TAKE(config.identifier, identity, "identity", "identifier", std::string);
    QVX_TAKE(config.window.label, window, "window", "label", std::string);
    QVX_TAKE(config.window.url, window, "window", "url", std::string);
    QVX_TAKE(config.window.title, window, "window", "title", std::string);
    QVX_TAKE(config.window.width, window, "window", "width", int);
    QVX_TAKE(config.window.height, window, "window", "height", int);
    QVX_TAKE(config.window.min_width, window, "window", "minWidth", int);
    QVX_TAKE(config.window.min_height, window, "window", "minHeight", int);
    QVX_TAKE(config.window.visible, window, "window", "visible", bool);
    QVX_TAKE(config.updater.endpoints, updater, "updater", "endpoints", std::vector<std::string>);
    QVX_TAKE(config.updater.public_key, updater, "updater", "publicKey", std::string);
    QVX_TAKE(config.updater.install_mode, updater, "updater", "installMode", std::string);
#undef QVX_TAKE

    // Presence is tested first because indexing a const JSON object with an absent key is not
    // allowed.
    if (!root.contains("contentSecurityPolicy") || !root["contentSecurityPolicy"].is_object())
        return std::unexpected(
            std::string("built-in configuration: missing contentSecurityPolicy"));
    // The ordered JSON type yields the directives as written in the file. An empty source list is
    // accepted and leaves the directive with no sources.
    for (const auto& [directive, sources] : root["contentSecurityPolicy"].items()) {
        if (!sources.is_array())
            return std::unexpected("built-in configuration: the sources of " + directive +
                                   " are not a list");
        std::vector<std::string> list;
        for (const auto& s : sources) {
            if (!s.is_string())
                return std::unexpected("built-in configuration: a source of " + directive +
                                       " is not a text");
            list.push_back(s.get<std::string>());
        }
        config.csp.emplace_back(directive, std::move(list));
    }
    return config;
}

std::string content_security_policy(const BuiltInConfig& config) {
    std::string out;
    // The separator goes in only once something has been written, so none leads or trails.
    // Directive `a` with sources `x` and `y`, then `b` with none, gives "a x y; b".
    for (const auto& [directive, sources] : config.csp) {
        if (!out.empty())
            out += "; ";
        out += directive;
        for (const auto& s : sources)
            out += " " + s;
    }
    return out;
}

}  // namespace qvx::shell
