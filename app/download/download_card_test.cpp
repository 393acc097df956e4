// Downloads onto a memory card's file systems, FAT32 and exFAT, served through FUSE as the
// drivers most Linux desktops use for them. A download killed after its files landed but before
// its memory was saved, then run again as the page runs it: nothing comes back as a "_dup"
// copy, every file keeps the phone's date, nothing of ours is left on the card. Skipped, with
// the machine's reason, where FUSE mounts are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <span>

#include "app/download/download_start.hpp"
#include "app/download/testing/download_fixture.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fs.hpp"
#include "platform/testing/child_run.hpp"
#include "platform/testing/fuse_volume.hpp"

namespace qvx::download {
namespace {

namespace stdfs = std::filesystem;
using qvx::testing_support::FuseFs;
using qvx::testing_support::FuseVolume;
using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;

constexpr std::int64_t kJan2020 = 1'577'836'800'000'000'000;

// Five photos that, landed, fill most of the 64 MB card: the second run's selection no longer
// fits beside them, yet nothing of it needs copying.
PhoneFiles phone_files() {
    PhoneFiles files;
    for (int i = 0; i < 5; ++i)
        files["DCIM/Camera/IMG_" + std::to_string(i) + ".jpg"] =
            "photo " + std::to_string(i) + std::string(10'000'000, static_cast<char>('a' + i));
    return files;
}

// Every name the fixture's catalogue holds.
std::vector<std::string> all_names(DownloadFixture& f) {
    std::vector<std::string> out;
    const Json listing = f.invoke("qvx_catalog_items").value;
    for (const Json& item : listing["items"])
        out.push_back(item["name"]);
    return out;
}

// The child: downloads every photo onto the card and dies (SIGKILL) right before its first
// save of the history, so every landed file is unknown to the history. Its scratch folder's
// path goes to the parent first.
[[noreturn]] void child(int out, const stdfs::path& card_folder) {
    DownloadFixture f(phone_files());
    f.date_phone_files(kJan2020);
    f.use_dest(card_folder);
    const std::string root = f.root().string() + "\n";
    (void)::write(out, root.data(), root.size());
    f.open();
    JobServices services = default_job_services(f.app());
    // The job's clock stands still, so the five photos land as one batch however slowly a busy
    // machine writes the card (a batch is also published once it is two seconds old).
    services.steady = [] { return std::chrono::steady_clock::time_point{}; };
    services.before_step = [](LoopStep step) {
        if (step == LoopStep::save_history)
            ::raise(SIGKILL);
    };
    DownloadRequest request;
    for (const std::string& name : all_names(f))
        request.ids.push_back(f.id(name));
    request.destination = f.dest().string();
    if (auto started = start_download(f.app(), std::move(request), std::move(services)); !started) {
        std::fprintf(stderr, "start refused: %s\n", started.error().message.c_str());
        ::_exit(3);
    }
    f.wait_done();
    ::_exit(0);
}

class DownloadOnCard : public ::testing::TestWithParam<FuseFs> {
  protected:
    // The card's size; a test that fills it up takes a small one.
    virtual unsigned card_megabytes() const { return 64; }
    void SetUp() override {
        auto mounted = FuseVolume::mount(GetParam(), card_megabytes());
        if (!mounted)
            GTEST_SKIP() << "no FUSE card volume on this machine: " << mounted.error();
        card = std::move(*mounted);
    }
    std::unique_ptr<FuseVolume> card;
};

TEST_P(DownloadOnCard, KilledBeforeItsMemoryWasSavedThenRunAgain) {
    const stdfs::path folder = card->path() / "Photos";
    const auto run = qvx::testing_support::run_in_child([&](int out) { child(out, folder); });
    const std::string& text = run.text;
    ASSERT_TRUE(run.killed()) << run.status;
    ASSERT_FALSE(text.empty());
    stdfs::remove_all(text.substr(0, text.find('\n')));  // the child's scratch folder
    const PhoneFiles photos = phone_files();
    ASSERT_EQ(std::distance(stdfs::directory_iterator(folder), {}),
              static_cast<std::ptrdiff_t>(photos.size()));  // all landed, none remembered

    // Again, as the page does it: check, answer every clash "keepBoth", start.
    DownloadFixture again(photos);
    again.date_phone_files(kJan2020);
    again.use_dest(folder);
    again.open();
    Json args = again.start_args(all_names(again));
    const Json check = again
                           .invoke("qvx_download_check",
                                   {{"ids", args["ids"]}, {"destination", args["destination"]}})
                           .value;
    EXPECT_EQ(check["alreadyDownloaded"].size(), photos.size()) << check.dump();
    EXPECT_EQ(check["duplicates"], Json::array());
    // (the FUSE FAT driver reports no sizes: its free space is unknown)
    if (check["freeBytes"].is_number()) {
        EXPECT_LT(check["freeBytes"].get<std::uint64_t>(),
                  check["selectedBytes"].get<std::uint64_t>());
    }
    EXPECT_EQ(check["fits"], true) << check.dump();  // what is already there is not copied again
    Json answers = Json::object();
    for (const Json& d : check["duplicates"])
        answers[d["id"].get<std::string>()] = "keepBoth";
    args["resolutions"] = answers;
    const Json done = again.download(args);
    EXPECT_EQ(done["result"]["imported"], 0) << done.dump();
    EXPECT_EQ(done["result"]["failed"], 0);
    // Now remembered: the catalogue offers none of them as new.
    const Json listing = again.invoke("qvx_catalog_items").value;
    for (const Json& item : listing["items"])
        EXPECT_TRUE(item["known"].get<bool>()) << item.dump();

    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        names.insert(name);
        EXPECT_FALSE(shell::is_leftover_temporary_name(name)) << name;
        EXPECT_EQ(name.find("_dup"), std::string::npos) << name;
        const auto st = fs::stat(e.path(), false);
        ASSERT_TRUE(st);
        EXPECT_LT(std::llabs(st->times.modified_ns - kJan2020), 2'000'000'000) << name;
    }
    EXPECT_EQ(names.size(), photos.size());
    for (const auto& [id, content] : photos) {
        const std::string name = stdfs::path(id).filename().string();
        EXPECT_EQ(testing_support::read_text(folder / name), content) << name;
    }
}

// FAT32 holds no file of 4 GiB or more: the check warns before the download starts.
TEST_P(DownloadOnCard, TheCheckWarnsOfAFileOverTheCardsLimit) {
    DownloadFixture f(PhoneFiles{{"DCIM/clip.mov", ""}, {"DCIM/a.jpg", "a"}});
    shell::override_ui_language(false);
    stdfs::resize_file(f.phone() / "DCIM/clip.mov", 4'600'000'000ull);  // sparse
    f.use_dest(card->path());
    f.open();
    const Json args = f.start_args({"clip.mov", "a.jpg"});
    const Json check =
        f.invoke("qvx_download_check", {{"ids", args["ids"]}, {"destination", args["destination"]}})
            .value;
    if (GetParam() == FuseFs::exfat) {
        EXPECT_EQ(check["warnings"], Json::array()) << check.dump();
        return;
    }
    ASSERT_EQ(check["warnings"].size(), 1u) << check.dump();
    EXPECT_EQ(check["warnings"][0]["id"], f.id("clip.mov"));
    EXPECT_EQ(check["warnings"][0]["problem"], "fileTooLarge");
    EXPECT_EQ(check["warnings"][0]["message"],
              "arquivo grande demais para o sistema de arquivos do destino (no máximo 4294967295 "
              "bytes por arquivo)");
    // Started anyway, that file fails at once with the same words; the other one arrives.
    const Json done = f.download(args);
    EXPECT_EQ(done["result"]["imported"], 1) << done.dump();
    EXPECT_EQ(done["result"]["failed"], 1);
    EXPECT_EQ(done["result"]["errors"][0]["message"], check["warnings"][0]["message"]);
}

class DownloadOnSmallCard : public DownloadOnCard {
  protected:
    unsigned card_megabytes() const override { return 34; }
    // Fills the card to its last byte with `filler`, then gives `room` bytes back.
    static void fill_leaving(const stdfs::path& filler, std::uintmax_t room) {
        {
            std::FILE* out = std::fopen(filler.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            const std::string chunk(1 << 20, 'f');
            while (std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size() &&
                   std::fflush(out) == 0) {
            }
            std::fclose(out);
        }
        const auto size = stdfs::file_size(filler);
        ASSERT_GT(size, room);
        stdfs::resize_file(filler, size - room);
    }
};

// A photo that does not fit on the card says the card is full, in either language, whatever its
// driver answered (the FUSE FAT driver refuses a write to a full card with EPERM, never told as a
// permission problem), and leaves nothing behind.
TEST_P(DownloadOnSmallCard, APhotoThatDoesNotFitSaysTheCardIsFull) {
    // Filled to the last byte, then a little room made again: the photo starts to land.
    fill_leaving(card->path() / "filler.bin", 2u << 20);

    DownloadFixture f(PhoneFiles{{"DCIM/Camera/IMG_1.jpg", std::string(6u << 20, 'p')}});
    f.use_dest(card->path() / "Photos");
    stdfs::create_directories(f.dest());
    f.open();
    const std::pair<bool, const char*> languages[] = {
        {true, "Disk error: the destination disk is full"},
        {false, "Erro de disco: o disco de destino está cheio"}};
    for (const auto& [english, message] : languages) {
        SCOPED_TRACE(message);
        shell::override_ui_language(english);
        const Json done = f.download(f.start_args({"IMG_1.jpg"}));
        EXPECT_EQ(done["result"]["imported"], 0) << done.dump();
        EXPECT_EQ(done["result"]["failed"], 1) << done.dump();
        EXPECT_EQ(done["result"]["errors"],
                  Json::array({{{"name", "IMG_1.jpg"}, {"message", message}}}))
            << done.dump();
        EXPECT_TRUE(stdfs::is_empty(f.dest()));
    }
}

// Photos that fit on the card while their JPEGs do not: every one is downloaded, none is a failed
// download, and each conversion says the card is full, in either language, leaving neither a JPEG
// nor a temporary behind.
TEST_P(DownloadOnSmallCard, AConversionThatDoesNotFitSaysTheCardIsFull) {
    PhoneFiles photos;
    for (int i = 1; i <= 4; ++i)
        photos["DCIM/Camera/IMG_" + std::to_string(i) + ".HEIC"] =
            std::string(300'000, static_cast<char>('0' + i));
    DownloadFixture f(photos);
    f.use_dest(card->path() / "Photos");
    stdfs::create_directories(f.dest());
    fill_leaving(card->path() / "filler.bin", 2u << 20);
    f.open();
    // The real converter's file work, over a decoder and encoder that make a 3 MB JPEG of any
    // bytes: the card, not the codec, is what this test is about.
    static std::atomic<std::uint64_t> names{0};
    ConversionTools tools;
    tools.decode = [](std::span<const std::uint8_t>) {
        return std::expected<imaging::RgbImage, imaging::ImagingError>(
            imaging::RgbImage{1, 1, {0, 0, 0}});
    };
    tools.encode = [](const imaging::RgbImage&) {
        std::vector<std::uint8_t> jpeg(3u << 20, 0x55);
        jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[jpeg.size() - 2] = 0xFF, jpeg.back() = 0xD9;
        return std::expected<std::vector<std::uint8_t>, imaging::ImagingError>(std::move(jpeg));
    };
    tools.name_counter = &names;
    const std::pair<bool, const char*> languages[] = {
        {true, "not converted to JPG: the destination disk is full"},
        {false, "não convertido para JPG: o disco de destino está cheio"}};
    int next = 1;
    for (const auto& [english, message] : languages) {
        SCOPED_TRACE(message);
        shell::override_ui_language(english);
        JobServices services = default_job_services(f.app());
        services.heic_supported = [] { return true; };
        services.convert_heic = [&tools](const stdfs::path& source, const stdfs::path& target) {
            return convert_heic_to_jpeg_coded(source, target, tools);
        };
        const std::vector<std::string> names_now = {"IMG_" + std::to_string(next) + ".HEIC",
                                                    "IMG_" + std::to_string(next + 1) + ".HEIC"};
        next += 2;
        DownloadRequest request;
        for (const std::string& name : names_now)
            request.ids.push_back(f.id(name));
        request.destination = f.dest().string();
        request.convert_heic = true;
        ASSERT_TRUE(start_download(f.app(), request, services));
        const Json r = f.wait_done()["result"];
        EXPECT_EQ(r["imported"], 2) << r.dump();
        EXPECT_EQ(r["failed"], 0);
        EXPECT_EQ(r["errors"], Json::array());
        EXPECT_EQ(r["converted"], 0);
        EXPECT_EQ(r["savedFiles"], Json(names_now));
        EXPECT_EQ(r["conversionErrors"],
                  Json::array({{{"name", names_now[0]}, {"message", message}},
                               {{"name", names_now[1]}, {"message", message}}}));
        for (const auto& e : stdfs::directory_iterator(f.dest()))
            EXPECT_TRUE(e.path().extension() == ".HEIC") << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, DownloadOnSmallCard,
                         ::testing::Values(FuseFs::exfat, FuseFs::fat32),
                         [](const ::testing::TestParamInfo<FuseFs>& param) {
                             return std::string(param.param == FuseFs::exfat ? "exFAT" : "FAT32");
                         });

INSTANTIATE_TEST_SUITE_P(Cards, DownloadOnCard, ::testing::Values(FuseFs::exfat, FuseFs::fat32),
                         [](const ::testing::TestParamInfo<FuseFs>& param) {
                             return std::string(param.param == FuseFs::exfat ? "exFAT" : "FAT32");
                         });

}  // namespace
}  // namespace qvx::download
