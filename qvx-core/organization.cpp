/*
 * Maps each folder mode to its text identifier and back, and turns an eight-digit date into a
 * folder path. Parsing walks the mode table and compares against the naming switch, so an
 * identifier is spelt in one place and both directions agree.
 */
#include "qvx-core/organization.hpp"

namespace qvx {

namespace {

// Parsing knows only the modes listed here. A mode with a name in the switch but no entry in this
// table could be written to JSON but not read back.
constexpr OrganizationMode kModes[] = {OrganizationMode::none,
                                       OrganizationMode::by_day,
                                       OrganizationMode::by_month,
                                       OrganizationMode::by_month_day,
                                       OrganizationMode::by_year,
                                       OrganizationMode::by_year_month,
                                       OrganizationMode::by_year_month_day};

}  // namespace

std::string_view organization_mode_name(OrganizationMode mode) {
    switch (mode) {
        case OrganizationMode::none:
            return "none";
        case OrganizationMode::by_day:
            return "byDay";
        case OrganizationMode::by_month:
            return "byMonth";
        case OrganizationMode::by_month_day:
            return "byMonthDay";
        case OrganizationMode::by_year:
            return "byYear";
        case OrganizationMode::by_year_month:
            return "byYearMonth";
        case OrganizationMode::by_year_month_day:
            return "byYearMonthDay";
    }
    return "none";
}

std::optional<OrganizationMode> parse_organization_mode(std::string_view text) {
    for (OrganizationMode m : kModes)
        if (organization_mode_name(m) == text)
            return m;
    return std::nullopt;
}

std::optional<std::string> organization_subfolder(std::string_view date, OrganizationMode mode) {
    // The fixed offsets below depend on this length: without it, substr could throw on a shorter
    // text or drop the tail of a longer one.
    if (date.size() != 8)
        return std::nullopt;
    for (char c : date)
        if (c < '0' || c > '9')
            return std::nullopt;
    const std::string yyyy(date.substr(0, 4));
    const std::string mm(date.substr(4, 2));
    const std::string dd(date.substr(6, 2));
    switch (mode) {
        case OrganizationMode::none:
            return std::nullopt;
        case OrganizationMode::by_day:
            return yyyy + "-" + mm + "-" + dd;
        case OrganizationMode::by_month:
            return yyyy + "-" + mm;
        case OrganizationMode::by_month_day:
            // For "20240720" this gives "2024-07/20": the '-' stays inside one folder name, while
            // the '/' opens a second level.
            return yyyy + "-" + mm + "/" + dd;
        case OrganizationMode::by_year:
            return yyyy;
        case OrganizationMode::by_year_month:
            return yyyy + "/" + mm;
        case OrganizationMode::by_year_month_day:
            return yyyy + "/" + mm + "/" + dd;
    }
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, OrganizationMode mode) {
    j = std::string(organization_mode_name(mode));
}

}  // namespace qvx
