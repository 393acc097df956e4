// The line the process writes on standard error when it cannot start: the product's failure
// text in the interface's language, then the reason. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace qvx::shell {

// "falha ao iniciar o Quonderavelix: <why>" in Portuguese, "Quonderavelix failed to start:
// <why>" in English.
std::string start_failure_line(std::string_view why);

}  // namespace qvx::shell
