/*
 * Stores property values in a flat vector searched from the front, and layers the typed getters
 * over the untyped one. Setting a key replaces its value in place, so a key occurs at most once
 * and the first match is the only one.
 */
#include <algorithm>

#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd {

void PropertyValues::set(PropertyKey key, PropertyValue value) {
    for (auto& [k, v] : values_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    values_.emplace_back(key, std::move(value));
}

void PropertyValues::erase(PropertyKey key) {
    std::erase_if(values_, [key](const auto& kv) { return kv.first == key; });
}

bool PropertyValues::has(PropertyKey key) const {
    return std::any_of(values_.begin(), values_.end(),
                       [key](const auto& kv) { return kv.first == key; });
}

// An `ErrorValue` comes back here as a successful value; only the typed getters turn it into a
// failure.
Result<PropertyValue> PropertyValues::get_value(PropertyKey key) const {
    for (const auto& [k, v] : values_)
        if (k == key)
            return v;
    return failure(hr::not_found);
}

namespace {

template <typename T>
Result<T> typed(const Result<PropertyValue>& value) {
    if (!value)
        return std::unexpected(value.error());
    // Tested before T, or a carried error code would be reported as a type mismatch.
    if (const auto* e = std::get_if<ErrorValue>(&*value))
        return failure(e->code);
    if (const auto* t = std::get_if<T>(&*value))
        return *t;
    return failure(hr::type_mismatch);
}

}  // namespace

Result<std::string> PropertyValues::get_string(PropertyKey key) const {
    return typed<std::string>(get_value(key));
}

Result<std::uint64_t> PropertyValues::get_unsigned(PropertyKey key) const {
    return typed<std::uint64_t>(get_value(key));
}

Result<Guid> PropertyValues::get_guid(PropertyKey key) const {
    return typed<Guid>(get_value(key));
}

}  // namespace qvx::pd
