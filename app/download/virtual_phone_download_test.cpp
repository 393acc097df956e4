// Downloads from a phone that reports hostile names, over the real libgphoto2 backend and its
// ptp2 driver talking to the virtual phone, through the device flow, the catalogue and the
// download job: what each name becomes on its way to the user's folder, that nothing lands
// outside that folder (links placed at the names the download would take included), that the
// other files still land, and that the history holds only what landed.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <set>

#include "app/download/testing/download_fixture.hpp"
#include "app/shell/language.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::download {
namespace {

namespace stdfs = std::filesystem;
using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::read_text;
using vphone::VirtualPhone;

std::shared_ptr<device::DeviceProvider> phone_provider() {
    device::WpdOptions o;
    o.backend = pd::gphoto::libgphoto2_backend();
    EXPECT_TRUE(o.backend);
    o.usb_instance_ids = [] { return std::vector<std::string>{}; };
    auto provider = device::start_wpd_provider(std::move(o));
    EXPECT_TRUE(provider) << (provider ? "" : provider.error().text());
    return provider ? *provider : nullptr;
}

std::string repeated(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

// Everything under `root` but the application's own folders and the destination: each entry
// with what it is (a link's target, a file's bytes).
std::map<std::string, std::string> outside_tree(const stdfs::path& root, const stdfs::path& dest) {
    std::map<std::string, std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::end(it); ++it) {
        const stdfs::path& p = it->path();
        const std::string name = p.lexically_relative(root).string();
        if (p == dest || name == "config" || name == "logs" || name == "cache") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            out[name] = "link to " + stdfs::read_symlink(p).string();
        else if (it->is_regular_file())
            out[name] = read_text(p);
        else
            out[name] = "folder";
    }
    return out;
}

// One file of the phone: its folders from the storage's root down and its own name, verbatim,
// and the name it lands under with libgphoto2 in a UTF-8 locale and in the C locale (empty:
// never offered for download).
struct HostileFile {
    std::vector<std::string> names;
    std::string in_utf8;
    std::string in_c;
};

// The longest name a PTP string holds (254 characters), and a 300-byte one.
const std::string kLongest = std::string(250, 'x') + ".jpg";
const std::string kLongestSafe = std::string(196, 'x') + ".jpg";
const std::string kLong = repeated("\xc3\xa9", 148) + ".jpg";
const std::string kLongUtf8 = repeated("\xc3\xa9", 98) + ".jpg";
const std::string kLongC = repeated("_", 148) + ".jpg";  // '?' for each character libgphoto2
                                                         // cannot convert, made safe

const std::vector<HostileFile> kFiles = {
    // Links at "IMG_0001.JPG", "back_slash_colon.jpg" and "DUP.JPG" push those to "_dup" names.
    {{"DCIM", "Camera", "IMG_0001.JPG"}, "IMG_0001_dup2.JPG", "IMG_0001_dup2.JPG"},
    // Names that begin with a dot are the phone's hidden files: never listed.
    {{"DCIM", "Camera", "../../escape.jpg"}, "", ""},
    {{"DCIM", "Camera", "."}, "", ""},
    {{"DCIM", "Camera", ".."}, "", ""},
    // A name holding '/', or an empty one: no path of libgphoto2's can name the file (they split
    // at '/'), and the device layer leaves it out.
    {{"DCIM", "Camera", "a/b.jpg"}, "", ""},
    {{"DCIM", "Camera", "/etc/passwd"}, "", ""},
    {{"DCIM", "Camera", ""}, "", ""},
    {{"DCIM", "Camera", "new\nline.jpg"}, "newline.jpg", "newline.jpg"},
    // Not UTF-8: libgphoto2 turns what it cannot convert into '?'.
    {{"DCIM", "Camera", "\xff\xfe.jpg"}, "__.jpg", "__.jpg"},
    {{"DCIM", "Camera", kLongest}, kLongestSafe, kLongestSafe},
    {{"DCIM", "Camera", kLong}, kLongUtf8, kLongC},
    {{"DCIM", "Camera", "back\\slash:colon.jpg"},
     "back_slash_colon_dup2.jpg",
     "back_slash_colon_dup2.jpg"},
    // Two files of one name in one folder: libgphoto2 shows the first only.
    {{"DCIM", "Camera", "DUP.JPG"}, "DUP_dup2.JPG", "DUP_dup2.JPG"},
    {{"DCIM", "Camera", "DUP.JPG"}, "", ""},
    // Files in folders whose paths the device layer refuses to name.
    {{"DCIM", "..", "IMG_UP.JPG"}, "", ""},
    {{"DCIM", "", "IMG_EMPTY.JPG"}, "", ""},
    {{"DCIM", ".", "IMG_DOT.JPG"}, "", ""},
    {{"DCIM", "x/y", "IMG_SLASH.JPG"}, "", ""},
    // Folders of the longest names a phone can report.
    {{"DCIM", std::string(254, 'y'), "IMG_DEEP.JPG"}, "IMG_DEEP.JPG", "IMG_DEEP.JPG"},
    {{"DCIM", kLong, "IMG_WIDE.JPG"}, "IMG_WIDE.JPG", "IMG_WIDE.JPG"},
    // Names that differ only by case stay apart, even for a destination that would not.
    {{"DCIM", "Camera", "Case.jpg"}, "Case.jpg", "Case.jpg"},
    {{"DCIM", "Camera", "case.jpg"}, "case_dup2.jpg", "case_dup2.jpg"},
};

constexpr std::uint64_t kFirstSize = 2000;  // the i-th file has kFirstSize + i bytes

struct HostilePhone : ::testing::TestWithParam<const char*> {
    qvx::testing_support::TempDir phone_dir;
    std::unique_ptr<VirtualPhone> phone;

    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
        std::string lines = "kind=android\n";
        for (std::size_t i = 0; i < kFiles.size(); ++i)
            lines += vphone::raw_file_line(1, kFirstSize + i, kFiles[i].names) + "\n";
        phone = std::make_unique<VirtualPhone>(phone_dir.path(), lines);
        // libgphoto2 converts the phone's names into the character set of the process's locale
        // when it opens the phone: the desktop host runs in the user's (UTF-8) locale.
        ASSERT_TRUE(std::setlocale(LC_CTYPE, GetParam()));
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

    static bool utf8() { return std::string_view(GetParam()) != "C"; }
    static const std::string& landed_name(const HostileFile& file) {
        return utf8() ? file.in_utf8 : file.in_c;
    }
};

TEST_P(HostilePhone, NamesLandSafelyInsideTheDestinationOrStayOffTheCatalogue) {
    DownloadFixture f(phone_provider(), "wpd");
    const stdfs::path home = f.root() / "home";
    const stdfs::path dest = home / "Photos";
    f.use_dest(dest);
    stdfs::create_directories(dest);
    stdfs::create_directories(home / "outside");
    std::ofstream(home / "outside" / "victim.jpg") << "keep";
    // Links where the download would put files, pointing out of the destination.
    stdfs::create_symlink(home / "outside" / "victim.jpg", dest / "IMG_0001.JPG");
    stdfs::create_symlink("../outside/victim.jpg", dest / "back_slash_colon.jpg");
    stdfs::create_directory_symlink(home / "outside", dest / "DUP.JPG");
    // And one named as a temporary an interrupted download leaves: their clean-up removes
    // regular files only.
    const std::string leftover = ".victim.jpg.quonderavelix-0000abcd.part";
    stdfs::create_symlink(home / "outside" / "victim.jpg", dest / leftover);
    const auto before = outside_tree(f.root(), dest);

    f.open();
    const Json listing = f.invoke("qvx_catalog_items").value;
    Json ids = Json::array();
    for (const Json& item : listing["items"]) {
        ids.push_back(item["id"]);
        // Thumbnails of every offered file: whatever the phone sends, an answer.
        EXPECT_TRUE(f.invoke("qvx_device_thumbnail", {{"id", item["id"]}}).ok) << item["name"];
    }
    std::size_t offered = 0;
    for (const HostileFile& file : kFiles)
        offered += landed_name(file).empty() ? 0 : 1;
    EXPECT_EQ(ids.size(), offered) << listing.dump(-1, ' ', false, Json::error_handler_t::replace);

    const Json done = f.download({{"ids", ids},
                                  {"destination", dest.string()},
                                  {"deleteAfter", false},
                                  {"convertHeic", false},
                                  {"deleteHeicOriginal", false}});
    ASSERT_TRUE(done.contains("result")) << done.dump();
    const Json& r = done["result"];
    EXPECT_EQ(r["imported"], offered);
    EXPECT_EQ(r["failed"], 0);
    EXPECT_EQ(r["errors"], Json::array());

    // Each file under its safe name in the destination, whole; the links left as they were.
    std::set<std::string> want{"IMG_0001.JPG", "back_slash_colon.jpg", "DUP.JPG", leftover};
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        const std::string& name = landed_name(kFiles[i]);
        if (name.empty())
            continue;
        want.insert(name);
        EXPECT_TRUE(VirtualPhone::same_content(dest / name, vphone::raw_key(kFiles[i].names),
                                               kFirstSize + i))
            << name;
    }
    std::set<std::string> got;
    for (const auto& e : stdfs::directory_iterator(dest))
        got.insert(e.path().filename().string());
    EXPECT_EQ(got, want);
    EXPECT_EQ(stdfs::read_symlink(dest / "IMG_0001.JPG"), home / "outside" / "victim.jpg");
    EXPECT_EQ(stdfs::read_symlink(dest / "DUP.JPG"), home / "outside");
    EXPECT_EQ(outside_tree(f.root(), dest), before);

    // The history knows exactly the files that landed, by the names the catalogue showed.
    const Json history = Json::parse(read_text(f.root() / "config" / "history.json"));
    std::set<std::string> remembered, shown;
    for (const auto& [key, device] : history["devices"].items())
        for (const Json& file : device["files"])
            remembered.insert(file.get<std::string>());
    for (const Json& item : listing["items"])
        shown.insert(item["name"].get<std::string>() + "|" + item["size"].dump());
    EXPECT_EQ(remembered, shown);
}

// A destination so deep that the safe form of the longest name a phone reports does not fit
// under the system's path limit, while a short name does: that file fails with the limit's
// message in the interface's language, the other lands, and the history holds only that one.
struct DeepDestination : ::testing::TestWithParam<bool> {
    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
    }
};

TEST_P(DeepDestination, ANameThatDoesNotFitFailsWithTheLimitsMessage) {
    qvx::testing_support::TempDir phone_dir;
    VirtualPhone phone(phone_dir.path(),
                       "kind=android\n" +
                           vphone::raw_file_line(1, 3000, {"DCIM", "Camera", "IMG_0001.JPG"}) +
                           "\n" + vphone::raw_file_line(1, 3001, {"DCIM", "Camera", kLongest}));
    DownloadFixture f(phone_provider(), "wpd");
    const bool english = GetParam();
    shell::override_ui_language(english);
    // 3,950 bytes: the 200-byte safe name goes over 4,095, "IMG_0001.JPG" and its temporary
    // stay under it.
    stdfs::path dest = f.root();
    while (dest.native().size() < 3950)
        dest /= std::string(std::min<std::size_t>(200, 3950 - dest.native().size() - 1), 'd');
    ASSERT_EQ(dest.native().size(), 3950u);
    f.use_dest(dest);
    f.open();

    const Json done = f.download(f.start_args({"IMG_0001.JPG", kLongestSafe}));
    ASSERT_TRUE(done.contains("result")) << done.dump();
    const Json& r = done["result"];
    EXPECT_EQ(r["imported"], 1);
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["savedFiles"], Json({"IMG_0001.JPG"}));
    EXPECT_EQ(r["errors"],
              Json::parse(R"([{"name":")" + kLongestSafe + R"(","message":")" +
                          (english ? "path too long for the system (over 4095 bytes)"
                                   : "caminho longo demais para o sistema (mais de 4095 bytes)") +
                          R"("}])"));
    std::set<std::string> landed;
    for (const auto& e : stdfs::directory_iterator(dest))
        landed.insert(e.path().filename().string());
    EXPECT_EQ(landed, std::set<std::string>{"IMG_0001.JPG"});
    const std::string history = read_text(f.root() / "config" / "history.json");
    EXPECT_NE(history.find("\"IMG_0001.JPG|3000\""), std::string::npos) << history;
    EXPECT_EQ(history.find(kLongestSafe), std::string::npos) << history;
}

// Files that libgphoto2 shows under one name (a name twice in a folder, two names it can only
// write as "??.jpg"): it shows and reads the first of them, and deleting after the download
// removes that one, never its twin that did not land.
struct TwinNames : ::testing::Test {
    void SetUp() override {
        if (!vphone::iolibs())
            GTEST_SKIP() << vphone::kNotBuilt;
        ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(TwinNames, DeletingAfterTheDownloadRemovesOnlyTheFileThatLanded) {
    const std::vector<std::string> dup = {"DCIM", "Camera", "DUP.JPG"};
    const std::vector<std::string> ff = {"DCIM", "Camera", "\xff\xfe.jpg"};
    const std::vector<std::string> fe = {"DCIM", "Camera", "\xfe\xff.jpg"};
    qvx::testing_support::TempDir phone_dir;
    VirtualPhone phone(phone_dir.path(), "kind=android\n" + vphone::raw_file_line(1, 3000, dup) +
                                             "\n" + vphone::raw_file_line(1, 3001, dup) + "\n" +
                                             vphone::raw_file_line(1, 3002, ff) + "\n" +
                                             vphone::raw_file_line(1, 3003, fe));
    DownloadFixture f(phone_provider(), "wpd");
    f.open();
    const Json done = f.download(f.start_args({"DUP.JPG", "__.jpg"}, true));
    ASSERT_TRUE(done.contains("result")) << done.dump();
    EXPECT_EQ(done["result"]["imported"], 2);
    EXPECT_TRUE(VirtualPhone::same_content(f.dest() / "DUP.JPG", vphone::raw_key(dup), 3000));
    EXPECT_TRUE(VirtualPhone::same_content(f.dest() / "__.jpg", vphone::raw_key(ff), 3002));
    EXPECT_TRUE(phone.deleted(1, vphone::raw_key(dup)));
    EXPECT_TRUE(phone.deleted(1, vphone::raw_key(ff)));
    EXPECT_FALSE(phone.deleted(1, vphone::raw_key(dup, 1)));
    EXPECT_FALSE(phone.deleted(1, vphone::raw_key(fe)));
}

// Photos named as messaging apps and browsers name saved pictures (far past 200 bytes): "keep
// new" replaces exactly the photo the clash showed and no other, "keep both" and twins in two
// folders of the phone each land once under a "_dupN" form of at most 200 bytes.
TEST_F(TwinNames, LongNamesLandAsPlannedWhateverTheAnswer) {
    const auto named = [](char first) { return first + std::string(245, 'x') + ".jpg"; };
    const std::vector<std::string> incoming = {"DCIM", "Camera", named('n')};
    const std::vector<std::string> both = {"DCIM", "Camera", named('b')};
    const std::vector<std::string> twin_a = {"DCIM", "A", named('t')};
    const std::vector<std::string> twin_b = {"DCIM", "B", named('t')};
    qvx::testing_support::TempDir phone_dir;
    VirtualPhone phone(phone_dir.path(), "kind=android\n" +
                                             vphone::raw_file_line(1, 3000, incoming) + "\n" +
                                             vphone::raw_file_line(1, 3001, both) + "\n" +
                                             vphone::raw_file_line(1, 3002, twin_a) + "\n" +
                                             vphone::raw_file_line(1, 3003, twin_b));
    DownloadFixture f(phone_provider(), "wpd");
    const std::string n = named('n').substr(0, 196) + ".jpg";
    const std::string b = named('b').substr(0, 196) + ".jpg";
    const std::string t = named('t').substr(0, 196) + ".jpg";
    // The photo that a temporary cut to 200 bytes would name once its prefix is taken off.
    const std::string other = n.substr(0, 183) + ".jpg";
    stdfs::create_directories(f.dest());
    std::ofstream(f.dest() / n) << "old";
    std::ofstream(f.dest() / b) << "old";
    std::ofstream(f.dest() / other) << "another photo";
    f.open();

    const Json args = f.start_args_for_all({{n, "keepIncoming"}, {b, "keepBoth"}});
    ASSERT_EQ(args["ids"].size(), 4u);
    const Json done = f.download(args);
    ASSERT_TRUE(done.contains("result")) << done.dump();
    const Json& r = done["result"];
    EXPECT_EQ(r["imported"], 4) << r.dump();
    EXPECT_EQ(r["conflictIds"], Json::array());
    const std::string b2 = named('b').substr(0, 191) + "_dup2.jpg";
    const std::string t2 = named('t').substr(0, 191) + "_dup2.jpg";
    EXPECT_TRUE(VirtualPhone::same_content(f.dest() / n, vphone::raw_key(incoming), 3000));
    EXPECT_EQ(read_text(f.dest() / other), "another photo");
    EXPECT_EQ(read_text(f.dest() / b), "old");
    EXPECT_TRUE(VirtualPhone::same_content(f.dest() / b2, vphone::raw_key(both), 3001));
    const bool a_first = VirtualPhone::same_content(f.dest() / t, vphone::raw_key(twin_a), 3002);
    EXPECT_TRUE(a_first ||
                VirtualPhone::same_content(f.dest() / t2, vphone::raw_key(twin_a), 3002));
    EXPECT_TRUE(
        VirtualPhone::same_content(f.dest() / (a_first ? t2 : t), vphone::raw_key(twin_b), 3003));
    std::set<std::string> landed;
    for (const auto& e : stdfs::directory_iterator(f.dest()))
        landed.insert(e.path().filename().string());
    EXPECT_EQ(landed, (std::set<std::string>{n, b, b2, t, t2, other}));
}

INSTANTIATE_TEST_SUITE_P(Languages, DeepDestination, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "English" : "Portuguese"; });

INSTANTIATE_TEST_SUITE_P(Locales, HostilePhone, ::testing::Values("C.UTF-8", "C"),
                         [](const auto& p) {
                             return std::string(p.param) == "C" ? "CLocale" : "Utf8Locale";
                         });

}  // namespace
}  // namespace qvx::download
