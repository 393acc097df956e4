/*
 * Decides whether an address counts as HTTPS, comparing the scheme without regard to letter case
 * and requiring something after it.
 */
#include "app/update/https_client.hpp"

#include <cctype>

namespace qvx::update {

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    const char first = url[scheme.size()];
    return first != '/' && first != '?' && first != '#';
}

}  // namespace qvx::update
