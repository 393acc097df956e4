/*
 * Puts the failure text in the interface's language before the reason, separated by a colon.
 */
#include "app/shell/start_failure.hpp"

#include <fmt/format.h>

#include "app/shell/language.hpp"

namespace qvx::shell {

std::string start_failure_line(std::string_view why) {
    return fmt::format(
        "{}: {}", pick("falha ao iniciar o Quonderavelix", "Quonderavelix failed to start"), why);
}

}  // namespace qvx::shell
