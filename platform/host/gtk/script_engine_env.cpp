#include "platform/host/gtk/script_engine_env.hpp"

#include <string>
#include <string_view>

namespace qvx::host {

namespace {

// The page's script heap is collected once the page has allocated a few megabytes, and every
// collection is a whole one. The engine would let a web page's heap reach 32 MB before its first
// collection and then grow with what lives; and between whole collections it sweeps only what
// was made since the last one, while a read through a phone of thousands of photos passes every
// picture's text and every row's texts through the page, each gone a moment later. Measured
// over a read through 20,000 photos with pictures, the web process's peak grew by some thirty
// megabytes more with the first, and by a further twenty-six with the second; the page's heap
// is a few megabytes, so a whole collection costs a few milliseconds.
//
// The page's scripts are compiled no further than the engine's first compiler. Its optimising
// compiler is for long computations; this page's scripts are short handlers of clicks, answers
// and redraws, and optimising them cost the same read-through seven megabytes more (the
// compiler's own code paged in, and what each compilation leaves behind) while it took as long
// within a few per cent.
struct Option {
    const char* name;
    const char* value;
};
constexpr Option kOptions[] = {
    {"JSC_largeHeapSize", "4194304"},
    {"JSC_useGenerationalGC", "false"},
    {"JSC_useDFGJIT", "false"},
};

constexpr const char* kRecord = "QVX_ENGINE_OPTIONS";

// The names in the record (comma-separated).
bool recorded(std::string_view record, std::string_view name) {
    std::size_t from = 0;
    while (from <= record.size()) {
        const auto comma = record.find(',', from);
        const auto end = comma == std::string_view::npos ? record.size() : comma;
        if (record.substr(from, end - from) == name)
            return true;
        from = end + 1;
    }
    return false;
}

}  // namespace

void tune_script_engine() {
    const char* before = g_getenv(kRecord);
    std::string record = before ? before : "";
    for (const Option& option : kOptions) {
        if (g_getenv(option.name))
            continue;
        g_setenv(option.name, option.value, TRUE);
        if (!recorded(record, option.name))
            record += (record.empty() ? "" : ",") + std::string(option.name);
    }
    if (!record.empty())
        g_setenv(kRecord, record.c_str(), TRUE);
}

void leave_out_engine_options(GAppLaunchContext* context) {
    const char* record = g_getenv(kRecord);
    if (!record)
        return;
    for (const Option& option : kOptions)
        if (recorded(record, option.name))
            g_app_launch_context_unsetenv(context, option.name);
    g_app_launch_context_unsetenv(context, kRecord);
}

}  // namespace qvx::host
