#include "platform/utf8_locale.hpp"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace qvx::locale {

namespace {

bool ctype_is_utf8() {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

bool use_utf8_character_type() {
    // A locale the system does not have leaves the character type as it was ("C" at start).
    (void)std::setlocale(LC_CTYPE, "");
    if (ctype_is_utf8())
        return true;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        (void)std::setlocale(LC_CTYPE, "en_US.UTF-8");
    return ctype_is_utf8();
}

}  // namespace qvx::locale
