// A small mutation fuzzer for compilers without libFuzzer: it runs `LLVMFuzzerTestOneInput`
// over a corpus folder (made from built-in seeds when empty) and then over random mutations of
// it (bytes flipped, NUL bytes put in, truncations, pieces of other inputs spliced in) until the
// time is up. An input that aborts (a failed check, or a sanitizer report with
// abort_on_error=1) is written to <corpus>/../crash-<n> first. Built by scripts/fuzz-config.
// Usage: config-fuzz <corpus folder> <seconds> [seed]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace stdfs = std::filesystem;

using namespace std::string_literals;

// Settings and history documents, whole, damaged, and with NUL bytes inside.
const std::string kSeeds[] = {
    R"({"applyMode":"copy"})",
    "{\"applyMode\":\"copy\"}\0garbage"s,
    "{\"applyMode\":\"copy\"\0}"s,
    R"({"notifyOnDeviceConnect": false, "openAtLogin": true, "downloadDestinationMode": "fixed",
  "fixedDownloadDestination": "/home/u/Fotos", "heicConversion": "always",
  "folderOrganization": "byYearMonth", "skipStamped": true})",
    R"({"notifyOnDeviceConnect": false} x)",
    R"({"devices": {"abc": {"name": "Phone", "lastDownload": "2024-07-20T14:30:15Z",
  "files": ["DCIM/IMG_1.JPG", "DCIM/IMG_2.HEIC"]}, "def": [null, null, []]}})",
    "{\"devices\": {\"abc\": {\"name\": \"Pho\0ne\", \"files\": []}}}"s,
    R"({"devices": {"a": {"files": []}, "a": {"files": ["x"]}}})",
    R"([{"x": {"name": null, "lastDownload": null, "files": []}}])",
    "",
    " \n\t ",
};

std::string g_current;
std::string g_crash_path;

void on_abort(int) {
    std::ofstream(g_crash_path, std::ios::binary) << g_current;
    static const char msg[] = "config-fuzz: crashing input written\n";
    (void)::write(2, msg, sizeof msg - 1);
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

void run(const std::string& input) {
    g_current = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
            case 0:  // a NUL byte
                s.insert(at, 1, '\0');
                break;
            case 1:  // cut the end off
                s.resize(at);
                break;
            case 2:  // flip a byte
                if (!s.empty())
                    s[at % s.size()] = static_cast<char>(rng());
                break;
            case 3:  // insert a JSON token
            {
                static const char* const kTokens[] = {"{",     "}",  "[",       "]",
                                                      ",",     ":",  "\"",      "null",
                                                      "1e999", "-0", "\\u0000", "\\ud800"};
                s.insert(at, kTokens[rng() % std::size(kTokens)]);
                break;
            }
            case 4:  // splice a piece of another input
            {
                const std::string& other = corpus[rng() % corpus.size()];
                if (!other.empty()) {
                    const std::size_t from = rng() % other.size();
                    s.insert(at, other.substr(from, rng() % (other.size() - from + 1)));
                }
                break;
            }
            default:  // drop a byte
                if (!s.empty())
                    s.erase(at % s.size(), 1);
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <seconds> [seed]\n", argv[0]);
        return 2;
    }
    const stdfs::path corpus_dir = argv[1];
    const auto seconds = std::chrono::seconds(std::atoll(argv[2]));
    std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : std::random_device{}());
    stdfs::create_directories(corpus_dir);
    g_crash_path = (corpus_dir.parent_path() / ("crash-" + std::to_string(::getpid()))).string();
    ::signal(SIGABRT, on_abort);

    if (stdfs::is_empty(corpus_dir)) {
        int n = 0;
        for (const std::string& seed : kSeeds)
            std::ofstream(corpus_dir / ("seed-" + std::to_string(n++)), std::ios::binary) << seed;
    }
    std::vector<std::string> corpus;
    for (const auto& entry : stdfs::directory_iterator(corpus_dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const auto& input : corpus)
        run(input);

    const auto end = std::chrono::steady_clock::now() + seconds;
    std::uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i, ++runs)
            run(mutate(corpus[rng() % corpus.size()], corpus, rng));
    }
    std::printf("config-fuzz: %llu inputs, %zu in the corpus, no failure\n",
                static_cast<unsigned long long>(runs), corpus.size());
    return 0;
}
