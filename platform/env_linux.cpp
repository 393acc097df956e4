/*
 * Both lookups return a copy of the value, so a result outlives later changes to the environment
 * and the lookup itself.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <utility>

namespace qvx::env {

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        // `getenv` needs a terminated string, which a string_view does not promise.
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
}

EnvLookup table_env(std::map<std::string, std::string, std::less<>> table) {
    return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
        const auto it = table.find(name);
        if (it == table.end())
            return std::nullopt;
        return it->second;
    };
}

}  // namespace qvx::env
