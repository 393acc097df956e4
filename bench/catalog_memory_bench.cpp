// Peak memory of a phone's large catalogue: a phone of 160,000 files (the mock phone over a
// generated folder of empty files) is opened through the device flow, its catalogue read
// is read, and the page then asks for what it shows, as the page does: the view, the rows in
// view in the date order, then in the name order from the middle of the list, every file
// selected and the selected ids a download starts with; through the real dispatcher, every
// event and answer passed on as the desktop host passes it (see passing_host.hpp). Prints the
// process's peak resident memory, its memory before the phone was opened and the growth per
// listed file. With --whole, every row is asked for in one answer instead (the form a
// whole-list reply takes), for comparison.
//
// Usage: catalog_memory_bench --dir <folder> [--files N] [--whole]
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/device/device_watcher.hpp"
#include "app/shell/app.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/language.hpp"
#include "app/shell/state.hpp"
#include "bench/bench_support.hpp"
#include "bench/passing_host.hpp"
#include "bench/peak_memory.hpp"
#include "qvx-device/mock/mock_provider.hpp"

namespace {

namespace stdfs = std::filesystem;
using qvx::host::Json;

constexpr std::size_t kPageRows = 100;  // rows the page asks for at a time
constexpr std::size_t kFilesPerFolder = 1000;

// `files` empty photos in camera folders; kept between runs.
bool make_phone(const stdfs::path& root, std::size_t files) {
    const stdfs::path marker = root / ".files";
    {
        std::ifstream in(marker);
        std::size_t made = 0;
        if (in >> made && made == files)
            return true;
    }
    stdfs::remove_all(root);
    for (std::size_t i = 0; i < files; ++i) {
        const stdfs::path folder =
            root / "DCIM" / fmt::format("{}MEDIA", 100 + i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0)
            stdfs::create_directories(folder);
        std::ofstream(folder / fmt::format("IMG_{:06}.JPG", i));
    }
    std::ofstream(marker) << files;
    return static_cast<bool>(std::ofstream(marker, std::ios::app));
}

}  // namespace

int main(int argc, char** argv) {
    const bool whole = argc > 1 && std::string_view(argv[argc - 1]) == "--whole";
    auto args =
        qvx::bench::parse_dir_and_files(whole ? argc - 1 : argc, argv, "catalog_memory_bench");
    if (!args)
        return 2;
    const stdfs::path phone = stdfs::absolute(args->dir) / "phone";
    if (!make_phone(phone, args->files)) {
        std::fprintf(stderr, "cannot make %s\n", phone.c_str());
        return 1;
    }
    qvx::shell::override_ui_language(false);

    qvx::device::MockConfig config;
    config.root = phone;
    auto provider = qvx::device::make_mock_provider(config);
    qvx::bench::PassingHost host;
    auto state = std::make_shared<qvx::shell::AppState>(
        args->dir / "config", args->dir / "logs", "mock", provider, qvx::shell::Settings{},
        qvx::HistoryStore{}, &std::chrono::system_clock::now);
    qvx::shell::TaskPool pool(2);
    qvx::shell::App app(host, state, pool, qvx::env::table_env({}));
    host.set_callbacks({.on_command = qvx::shell::command_handler(app)});
    const qvx::bench::Resident idle = qvx::bench::resident_memory();

    const auto start = qvx::bench::Clock::now();
    qvx::shell::on_device_change(app, qvx::shell::DeviceArrived{provider->state()->info});
    (void)host.invoke("qvx_device_search", {{"choose", false}});
    if (!host.wait_for_event("qvx://catalog-done", 1)) {
        std::fprintf(stderr, "the catalogue read did not end\n");
        return 1;
    }
    const double read_seconds = qvx::bench::seconds_since(start);
    const double after_read_mb = qvx::bench::resident_memory().peak_mb;

    // The page: the view, then what it shows.
    (void)host.invoke("qvx_catalog_view", {{"kinds", nullptr}, {"folder", nullptr}});
    std::size_t rows = 0;
    if (whole) {
        rows = host.invoke("qvx_catalog_items").value["items"].size();
    } else {
        const Json first = host.invoke("qvx_catalog_rows", {{"kinds", nullptr},
                                                            {"folder", nullptr},
                                                            {"sort", "date"},
                                                            {"offset", 0},
                                                            {"limit", kPageRows}})
                               .value;
        rows = first.value("total", std::size_t{0});
        (void)host.invoke("qvx_catalog_rows", {{"kinds", nullptr},
                                               {"folder", nullptr},
                                               {"sort", "name"},
                                               {"dir", "desc"},
                                               {"offset", rows / 2},
                                               {"limit", kPageRows}});
        (void)host.invoke(
            "qvx_catalog_select",
            {{"kinds", nullptr}, {"folder", nullptr}, {"op", "visible"}, {"on", true}});
        const Json chosen = host.invoke("qvx_catalog_selected", {{"kinds", nullptr}}).value;
        if (chosen["ids"].size() != rows) {
            std::fprintf(stderr, "%zu of %zu files were selected\n", chosen["ids"].size(), rows);
            return 1;
        }
    }
    if (rows != args->files) {
        std::fprintf(stderr, "the page received %zu of %zu rows\n", rows, args->files);
        return 1;
    }
    const qvx::bench::Resident end = qvx::bench::resident_memory();
    fmt::print(
        "catalogue of {} files, {}: peak {:.1f} MB (goal < 150 MB); before the phone "
        "{:.1f} MB, after the read {:.1f} MB; {:.0f} bytes per file above idle; read {:.1f} s, "
        "{:.0f} MB of JSON to the page\n",
        args->files, whole ? "every row in one answer" : "the rows in view and a selection of all",
        end.peak_mb, idle.now_mb, after_read_mb,
        (end.peak_mb - idle.now_mb) * 1024 * 1024 / static_cast<double>(args->files), read_seconds,
        static_cast<double>(host.bytes_passed()) / 1e6);
    std::fflush(stdout);
    // The device threads end with the process.
    std::_Exit(0);
}
