// Date sub-folders: the rule by which renamed files (and files copied from a drive by date) are
// sorted into folders named after their day, month or year. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qvx {

// The values give the order of the modes; the identifiers are the wire and settings strings.
enum class OrganizationMode : std::uint8_t {
    none = 0,               // "none"
    by_day = 1,             // "byDay":          YYYY-MM-DD
    by_month = 2,           // "byMonth":        YYYY-MM
    by_month_day = 3,       // "byMonthDay":     YYYY-MM/DD
    by_year = 4,            // "byYear":         YYYY
    by_year_month = 5,      // "byYearMonth":    YYYY/MM
    by_year_month_day = 6,  // "byYearMonthDay": YYYY/MM/DD
};

// The identifier of a mode ("none", "byDay", ...).
std::string_view organization_mode_name(OrganizationMode mode);

// The mode of an exact, case-sensitive identifier; none (unknown) for any other text.
std::optional<OrganizationMode> parse_organization_mode(std::string_view text);

// The '/'-separated sub-folder of a date text "YYYYMMDD" (exactly eight ASCII digits, copied as
// they are, no calendar check) under `mode`; none for mode none or any other text.
std::optional<std::string> organization_subfolder(std::string_view date, OrganizationMode mode);

void to_json(nlohmann::ordered_json& j, OrganizationMode mode);

}  // namespace qvx
