/*
 * Compares names by the rules of a locale through two ICU collators, opened in the constructor and
 * closed in the destructor. key uses primary strength, which ignores case and accents, while total
 * uses tertiary strength and then the bytes, so only identical names are equal there. Both turn on
 * numeric collation, which puts "img2" before "img10".
 */
#include "qvx-core/name_collation.hpp"

#include <unicode/ucol.h>

#include <climits>

namespace qvx {

namespace {

UCollator* open_collator(const std::string& locale_tag, UColAttributeValue strength) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale_tag.c_str(), &status);
    if (U_FAILURE(status)) {
        // ICU calls return at once when handed a failed status, so it must be reset before the
        // second attempt.
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
        if (U_FAILURE(status))
            return nullptr;
    }
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_STRENGTH, strength, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        return nullptr;
    }
    return collator;
}

std::strong_ordering compare(const UCollator* collator, std::string_view a, std::string_view b) {
    // Without collation data (never the case with the system's ICU) names fall back to their
    // bytes, which still gives a total order.
    if (collator == nullptr || a.size() > INT32_MAX || b.size() > INT32_MAX)
        return std::strong_ordering::equal;
    UErrorCode status = U_ZERO_ERROR;
    // The lengths are passed explicitly, since a string_view need not end in a NUL.
    const UCollationResult r = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()),
                                                b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status))
        return std::strong_ordering::equal;
    return r == UCOL_LESS      ? std::strong_ordering::less
           : r == UCOL_GREATER ? std::strong_ordering::greater
                               : std::strong_ordering::equal;
}

}  // namespace

NameCollation::NameCollation(const std::string& locale_tag)
    : key_(open_collator(locale_tag, UCOL_PRIMARY)),
      full_(open_collator(locale_tag, UCOL_TERTIARY)) {}

NameCollation::~NameCollation() {
    if (key_ != nullptr)
        ucol_close(key_);
    if (full_ != nullptr)
        ucol_close(full_);
}

// Without a collator every pair is equivalent here; the byte fallback is in total.
std::weak_ordering NameCollation::key(std::string_view a, std::string_view b) const {
    return compare(key_, a, b);
}

std::strong_ordering NameCollation::total(std::string_view a, std::string_view b) const {
    const std::strong_ordering c = compare(full_, a, b);
    if (c != 0)
        return c;
    // Separates names the collator holds equal, such as "img01" and "img1", whose numbers match:
    // the byte '0' sorts before '1'.
    return a.compare(b) <=> 0;
}

}  // namespace qvx
