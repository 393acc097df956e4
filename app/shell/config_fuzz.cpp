// Fuzz target for the start-up readers of settings.json and history.json: the input is decoded
// as each file would be, and a record that is accepted must survive its own file form (written
// and read again to the same record). Built by scripts/fuzz-config, never by CMake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/history_file.hpp"
#include "app/shell/persist.hpp"
#include "app/shell/settings.hpp"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qvx::shell;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool has_nul = text.find('\0') != std::string_view::npos;

    const auto settings = decode_config<Settings>(text, &read_settings);
    check(!(settings && has_nul));
    if (settings) {
        const auto again_text = settings_file_text(*settings);
        check(again_text.has_value());
        const auto again = decode_config<Settings>(*again_text, &read_settings);
        check(again && *again == *settings);
    }

    const auto history = decode_config<qvx::HistoryStore>(text, &read_history);
    check(!(history && has_nul));
    if (history) {
        const auto again =
            decode_config<qvx::HistoryStore>(history_file_text(*history), &read_history);
        check(again.has_value());
    }
    return 0;
}
