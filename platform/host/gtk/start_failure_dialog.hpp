// The one thing a desktop user sees when the application cannot start: a modal error dialog
// with the reason, before the process ends. Standard error alone reaches nobody who started
// the program from a menu.
//
// Main thread only, before any host exists.
#pragma once

#include <string>

namespace qvx::host {

// Shows `title` and `text` in an error dialog and returns when the user closes it; returns at
// once when there is no display to show it on.
void show_start_failure(const std::string& title, const std::string& text);

}  // namespace qvx::host
