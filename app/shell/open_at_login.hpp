// Brings start at sign-in in line with the setting: registers or unregisters only when the
// registration differs from what is wanted (a registration that cannot be queried counts as
// absent). A failure to change it is written to the activity log as an ERRO line and never
// reaches the caller. Any thread.
#pragma once

#include "app/shell/app.hpp"

namespace qvx::shell {

void apply_open_at_login(const App& app, bool wanted);

}  // namespace qvx::shell
