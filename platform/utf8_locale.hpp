// The C library's locale, as the application uses it. Names that reach the process as text
// (a phone's file names, which libgphoto2 converts into the locale's character set when it
// opens the phone) keep their letters only in a UTF-8 locale: in "C" or a legacy one, every
// letter outside ASCII becomes "?", and names that differ only in such letters merge, so all
// but one of those photos vanish from the phone's list.
//
// Process-wide: called once at start, before any phone is opened.
#pragma once

namespace qvx::locale {

// Takes the user's character type (the desktop toolkit has taken the whole locale already) and,
// where it is not UTF-8, uses "C.UTF-8" for it. Only the character type changes: numbers, dates
// and messages stay as they were. Returns whether the character type is UTF-8 afterwards.
bool use_utf8_character_type();

}  // namespace qvx::locale
