#include "app/download/download_end.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "app/shell/language.hpp"
#include "app/shell/testing/shell_fixture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::download {
namespace {

using device::DeviceError;
using device::DeviceErrorKind;

TEST(DownloadEnd, FailureMessagesAndSummary) {
    shell::override_ui_language(true);
    // These two messages are Portuguese although English is in force at this point; the limit,
    // size and device messages below change with the language.
    EXPECT_EQ(failure_message(TargetError::unusable_name), "nome de arquivo inutilizável");
    EXPECT_EQ(failure_message(TargetError::outside_destination),
              "o caminho sairia da pasta de destino");
    // What the system limits say follows the interface's language.
    EXPECT_EQ(failure_message(TargetError::path_too_long),
              "path too long for the system (over 4095 bytes)");
    EXPECT_EQ(failure_message(TargetError::file_too_large),
              "file too large for the destination's file system (at most 4294967295 bytes per "
              "file)");
    EXPECT_EQ(failure_message(SizeMismatch{10, 3}),
              "size differs from what the device reported (10 \u2192 3)");
    EXPECT_EQ(failure_message(DeviceError::of(DeviceErrorKind::Disconnected)),
              "The device was disconnected.");
    shell::override_ui_language(false);
    EXPECT_EQ(failure_message(SizeMismatch{1, 2}),
              "tamanho diferente do anunciado pelo aparelho (1 \u2192 2)");
    EXPECT_EQ(failure_message(TargetError::path_too_long),
              "caminho longo demais para o sistema (mais de 4095 bytes)");
    // English is back before the summary is built, yet the text expected below is Portuguese: the
    // summary does not follow the interface language.
    shell::override_ui_language(true);

    DownloadResult r;
    r.imported = 5;
    r.failed = 1;
    r.skipped = 2;
    EXPECT_EQ(download_summary(r),
              "5 baixado(s), 0 com exclusão pedida e confirmada pelo aparelho, 1 com erro, 2 "
              "pulado(s)");
    // Each flag adds its own ending, the cancel before the disconnection, and the counters in
    // front of them stay as they were.
    r.cancelled = r.disconnected = true;
    EXPECT_EQ(download_summary(r),
              "5 baixado(s), 0 com exclusão pedida e confirmada pelo aparelho, 1 com erro, "
              "2 pulado(s), cancelado, aparelho desconectado");
}

TEST(DownloadEnd, HistoryKeepsOneKeyPerFileAndAtMostFiftyThousand) {
    HistoryStore store;
    const DateTime t1 = DateTime::from_unix(100), t2 = DateTime::from_unix(200);
    // A file key is the file's name, a bar and its size, so the same name with another size would
    // be another key.
    record_download(store, "k", "", "a.jpg|3", t1);
    EXPECT_FALSE(store.devices["k"].name);  // a new entry without a device name has none
    record_download(store, "k", "Pixel", "a.jpg|3", t2);
    EXPECT_EQ(store.devices["k"].name, "Pixel");
    // The same key recorded twice still counts once, because the keys form a set; the second call
    // only moves the last download from 100 to 200.
    EXPECT_EQ(store.devices["k"].files.size(), 1u);
    EXPECT_EQ(store.devices["k"].last_download, t2);
    record_download(store, "k", "", "b.jpg|0", t2);
    EXPECT_EQ(store.devices["k"].name, "Pixel");  // an empty name leaves it

    DeviceHistory& full = store.devices["full"];
    // The entry is filled to exactly the limit. Padding the number to five digits makes text order
    // match number order, so "f00000|1" is certain to be the smallest key.
    for (int i = 0; i < 50'000; ++i)
        full.files.insert(fmt::format("f{:05}|1", i));
    // This is key 50,001, so one has to go. "zz|1" sorts after every "f" key and stays. What is
    // dropped depends on the order of the keys, not on when a file was downloaded.
    record_download(store, "full", "", "zz|1", t1);
    EXPECT_EQ(full.files.size(), 50'000u);
    EXPECT_FALSE(full.files.contains("f00000|1"));  // the smallest key goes first
    EXPECT_TRUE(full.files.contains("zz|1"));
}

TEST(DownloadEnd, AReplacementThatFailsKeepsTheFileUnderAFreeName) {
    shell::override_ui_language(true);
    shell::testing_support::ShellFixture shell;
    const auto dest = shell.root() / "dest";
    std::filesystem::create_directories(dest / "x.jpg");  // a folder is never replaced
    std::ofstream(dest / "_qvx_replace_x.jpg") << "new";
    std::ofstream(dest / "y.jpg") << "old";
    std::ofstream(dest / "_qvx_replace_y.jpg") << "new y";

    DownloadJob job;
    job.destination = dest.string();
    job.history_key = "key";
    job.device_name = "Phone";
    // Files skipped before the loop have no task or outcome; their count reaches the result
    // straight from the job.
    job.skipped = 4;
    for (const char* id : {"x", "y"}) {
        DownloadTask task;
        task.item.id = id;
        task.item.name = std::string(id) + ".jpg";
        task.item.size = 3;
        job.tasks.push_back(task);
        job.replace_ids.insert(id);
    }
    LoopResult loop;
    for (const char* id : {"x", "y"}) {
        FileOutcome o;
        o.kind = OutcomeKind::downloaded;
        o.id = id;
        // The final path still carries the temporary prefix, which is how the summary can tell
        // that this replacement remains to be done.
        o.final_path = dest / ("_qvx_replace_" + std::string(id) + ".jpg");
        loop.outcomes.push_back(o);
    }
    const DownloadResult r = summarize_outcomes(shell.state(), job, loop, DateTime::from_unix(5));
    // x.jpg counts as imported although its replacement failed: its bytes did arrive, and the
    // problem is told only as an error entry.
    EXPECT_EQ(r.imported, 2u);
    EXPECT_EQ(r.skipped, 4u);
    // Saved names follow the task order and give the name each file ended up with. With x.jpg
    // taken and no numbered copy present, the free name is x_dup2.jpg.
    EXPECT_EQ(r.saved_files, (std::vector<std::string>{"x_dup2.jpg", "y.jpg"}));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].name, "x.jpg");
    EXPECT_EQ(r.errors[0].message, "replace x.jpg: o destino é uma pasta");
    const HistoryStore history = shell.state().history.snapshot();
    // The history keeps the name and size from the task, not those of the file on disk: x.jpg is
    // remembered under its own name although it was saved as x_dup2.jpg, and y.jpg with size 3
    // although the file written above holds 5 bytes. That way the device's listing can be matched
    // later.
    EXPECT_EQ(history.devices.at("key").files, (std::set<std::string>{"x.jpg|3", "y.jpg|3"}));
}

// One outcome of each kind goes through a single summary, so the test shows which counter each one
// moves and which ones add an error entry.
TEST(DownloadEnd, FailedFilesAndDeletionsAreReported) {
    shell::override_ui_language(true);
    shell::testing_support::ShellFixture shell;
    DownloadJob job;
    job.destination = (shell.root() / "dest").string();
    for (const char* id : {"a", "b", "c", "d"}) {
        DownloadTask task;
        task.item.id = id;
        task.item.name = std::string(id) + ".jpg";
        job.tasks.push_back(task);
    }
    LoopResult loop;
    FileOutcome a;
    a.kind = OutcomeKind::downloaded;
    a.id = "a";
    // No file is created at this path: the download is counted from the outcome alone.
    a.final_path = shell.root() / "dest" / "a.jpg";
    a.deletion = {DeleteKind::failed, DeviceError::other(0, "cópia não conferida")};
    FileOutcome b;
    b.kind = OutcomeKind::failed;
    b.id = "b";
    b.failure = DeviceError::of(DeviceErrorKind::Locked);
    FileOutcome c;
    c.kind = OutcomeKind::conflict;
    c.id = "c";
    FileOutcome d;
    d.kind = OutcomeKind::stopped_by_disconnect;
    d.id = "d";
    loop.outcomes = {a, b, c, d};
    const DownloadResult r = summarize_outcomes(shell.state(), job, loop, DateTime::from_unix(5));
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.delete_failed, 1u);
    // The two are b, which failed by itself, and d, which the disconnection stopped. The conflict
    // c is listed by its id and is not a failure.
    EXPECT_EQ(r.failed, 2u);
    EXPECT_TRUE(r.disconnected);
    EXPECT_EQ(r.conflict_ids, (std::vector<std::string>{"c"}));
    // Only a and b have entries. d is counted as failed and sets the disconnected flag, but gets
    // no message of its own.
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].message, "downloaded but not deleted from the device: copy not verified");
    EXPECT_EQ(r.errors[1].name, "b.jpg");
    std::ifstream log(shell.logs() / "activity.log");
    const std::string text(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(text.find("[ERRO] download falhou: b.jpg: "), std::string::npos);
    EXPECT_EQ(text.find("a.jpg"), std::string::npos);  // failed deletions get no line
}

// A deletion that did not happen says where the file is: still on the device when the device
// still shows it or went away before the deletion; a destination gone before the check says so;
// other failures keep the device's words.
TEST(DownloadEnd, AFileNotDeletedIsSaidToBeStillOnTheDevice) {
    shell::testing_support::ShellFixture shell;
    struct Case {
        DeviceError error;
        const char* english;
        const char* portuguese;
    };
    // Two wordings are expected. Where the file is known to be on the device, a fixed sentence
    // says so and the error's own text is dropped; otherwise the text follows "not deleted from
    // the device:".
    const Case cases[] = {
        {DeviceError::of(DeviceErrorKind::AccessDenied),
         "downloaded, but not deleted: the file is still on the device.",
         "baixado, mas não apagado: o arquivo continua no aparelho."},
        {DeviceError::of(DeviceErrorKind::Disconnected),
         "downloaded, but not deleted: the device was unplugged first; the file is still on the "
         "device.",
         "baixado, mas não apagado: o aparelho foi desconectado antes; o arquivo continua no "
         "aparelho."},
        {DeviceError::of(DeviceErrorKind::Timeout),
         "downloaded but not deleted from the device: The device did not respond in time.",
         "baixado, mas não apagado do aparelho: O aparelho não respondeu a tempo."},
        {DeviceError::other(0, "cópia não conferida"),
         "downloaded but not deleted from the device: copy not verified",
         "baixado, mas não apagado do aparelho: cópia não conferida"},
        {DeviceError::io(std::error_code(ENODEV, std::system_category())),
         "downloaded but not deleted from the device: the destination disk is no longer "
         "available",
         "baixado, mas não apagado do aparelho: o disco de destino não está mais disponível"},
    };
    for (const Case& c : cases) {
        // The same error value is summarized in both languages. The last text is given in
        // Portuguese and must come out in English too, so the wording is settled when the summary
        // is made, not when the error is created.
        for (const bool english : {true, false}) {
            shell::override_ui_language(english);
            DownloadJob job;
            DownloadTask task;
            task.item.id = "a";
            task.item.name = "a.jpg";
            job.tasks.push_back(task);
            LoopResult loop;
            FileOutcome a;
            a.kind = OutcomeKind::downloaded;
            a.id = "a";
            a.final_path = shell.root() / "dest" / "a.jpg";
            a.deletion = {DeleteKind::failed, c.error};
            loop.outcomes = {a};
            const DownloadResult r =
                summarize_outcomes(shell.state(), job, loop, DateTime::from_unix(5));
            EXPECT_EQ(r.delete_failed, 1u);
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0].message, english ? c.english : c.portuguese);
        }
    }
    // The inner loop ends on Portuguese, which would otherwise stay in force for the tests that
    // run after this one.
    shell::override_ui_language(true);
}

// One at a time or four at once, the list, the counts and the errors come out in order.
class DownloadEndHeic : public ::testing::TestWithParam<unsigned> {};

// Each file takes a different way through the step: A converts and loses its original, B finds its
// JPG name taken, C fails in the converter, d.jpg is no HEIC, and E converts but its original
// cannot be removed.
TEST_P(DownloadEndHeic, HeicOnArrival) {
    shell::override_ui_language(true);
    qvx::testing_support::TempDir dir;
    for (const char* name : {"A.HEIC", "B.heic", "C.HEIC", "d.jpg"})
        std::ofstream(dir.path() / name) << "x";
    std::filesystem::create_directory(dir.path() / "E.HEIC");  // cannot be unlinked
    std::ofstream(dir.path() / "B.jpg") << "there";
    JobServices services;
    // The parameter sets how many conversions may run together; the expectations are the same for
    // one and for four.
    services.heic_limits.at_once = GetParam();
    services.heic_supported = [] { return true; };
    services.convert_heic =
        [](const std::filesystem::path& source,
           const std::filesystem::path& target) -> std::expected<void, std::string> {
        if (source.filename() == "C.HEIC")
            return std::unexpected("não foi possível ler o HEIC");
        std::ofstream(target) << "jpeg";
        return {};
    };
    DownloadResult r;
    r.saved_files = {"A.HEIC", "B.heic", "C.HEIC", "d.jpg", "E.HEIC"};
    convert_arrivals(dir.path(), true, services, r);
    // A and E. E counts although its original could not be removed, since its JPG was written.
    EXPECT_EQ(r.converted, 2u);
    // A converted file's JPG takes the place of its HEIC, and an original that is still there
    // follows right after it, as with E. Files that were not converted keep their place.
    EXPECT_EQ(r.saved_files,
              (std::vector<std::string>{"A.jpg", "B.heic", "C.HEIC", "d.jpg", "E.jpg", "E.HEIC"}));
    // Names the originals that remain beside a JPG made from them. B.heic is not among them: the
    // B.jpg there was not made by this run.
    EXPECT_EQ(r.already_converted, (std::vector<std::string>{"E.HEIC"}));
    // One each for B, C and E, in the order of the saved files. C's message is the converter's own
    // text, passed on unchanged although the interface is in English.
    ASSERT_EQ(r.conversion_errors.size(), 3u);
    EXPECT_EQ(r.conversion_errors[0].message, "a JPG with that name already exists");
    EXPECT_EQ(r.conversion_errors[1].message, "não foi possível ler o HEIC");
    EXPECT_EQ(r.conversion_errors[2].name, "E.HEIC");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "A.HEIC"));

    // Without a decoder: one entry for the whole download, only when a HEIC arrived.
    services.heic_supported = [] { return false; };
    DownloadResult none;
    none.saved_files = {"a.jpg"};
    convert_arrivals(dir.path(), false, services, none);
    EXPECT_TRUE(none.conversion_errors.empty());
    // Neither file exists on disk: without a decoder the list is left untouched and no file is
    // opened. The single entry has an empty name because it concerns the whole download.
    DownloadResult two;
    two.saved_files = {"x.heic", "y.HEIC"};
    convert_arrivals(dir.path(), false, services, two);
    ASSERT_EQ(two.conversion_errors.size(), 1u);
    EXPECT_EQ(two.conversion_errors[0].name, "");
    EXPECT_EQ(two.saved_files, (std::vector<std::string>{"x.heic", "y.HEIC"}));
}

// Twins whose names differ only by ".HEIC"/".HEIF": the first in the list takes the JPEG's name
// before any conversion starts, so the end does not depend on which core finishes first; a
// damaged HEIC is told as such, in the window's language, with nothing to install.
TEST_P(DownloadEndHeic, TwinsAndADamagedHeic) {
    for (const bool english : {true, false}) {
        shell::override_ui_language(english);
        qvx::testing_support::TempDir dir;
        for (const char* name : {"T.HEIF", "T.HEIC", "bad.HEIC"})
            std::ofstream(dir.path() / name) << name;
        JobServices services;
        services.heic_limits.at_once = GetParam();
        services.heic_supported = [] { return true; };
        // With four at once the converter may be called from several threads, and the vector it
        // fills needs a lock.
        std::mutex mutex;
        std::vector<std::string> converted;
        services.convert_heic =
            [&](const std::filesystem::path& source,
                const std::filesystem::path& target) -> std::expected<void, ConversionFailure> {
            {
                std::lock_guard lock(mutex);
                converted.push_back(source.filename().string());
            }
            if (source.filename() == "bad.HEIC") {
                // The flag, not the text, marks the file as damaged: the text given here is
                // replaced by the fixed message for damaged files.
                ConversionFailure damaged("o HEIC está danificado e não pode ser lido: x");
                damaged.damaged = true;
                return std::unexpected(damaged);
            }
            // The JPEG names its source, so reading T.jpg later tells which twin it was made from.
            std::ofstream(target) << "jpeg of " << source.filename().string();
            return {};
        };
        DownloadResult r;
        r.saved_files = {"T.HEIF", "T.HEIC", "bad.HEIC"};
        convert_arrivals(dir.path(), false, services, r);
        // With several threads the calls come in no fixed order. After sorting, "T.HEIF" precedes
        // "bad.HEIC" because capitals sort before small letters.
        std::sort(converted.begin(), converted.end());
        // T.HEIC is missing because it is refused before the converter is called: T.HEIF, earlier
        // in the list, has already claimed T.jpg.
        EXPECT_EQ(converted, (std::vector<std::string>{"T.HEIF", "bad.HEIC"}));
        EXPECT_EQ(qvx::testing_support::read_file(dir.path() / "T.jpg"), "jpeg of T.HEIF");
        ASSERT_EQ(r.conversion_errors.size(), 2u);
        EXPECT_EQ(r.conversion_errors[0].name, "T.HEIC");
        EXPECT_EQ(r.conversion_errors[0].message, english ? "a JPG with that name already exists"
                                                          : "já existe um JPG com esse nome");
        EXPECT_EQ(r.conversion_errors[1].name, "bad.HEIC");
        EXPECT_EQ(r.conversion_errors[1].message, english ? kDamagedHeicTextEn : kDamagedHeicText);
        EXPECT_EQ(r.saved_files,
                  (std::vector<std::string>{"T.jpg", "T.HEIF", "T.HEIC", "bad.HEIC"}));
    }
    shell::override_ui_language(true);
}

// Runs both parameterized tests twice, one conversion at a time and then up to four together.
INSTANTIATE_TEST_SUITE_P(AtOnce, DownloadEndHeic, ::testing::Values(1u, 4u));

// A Cancel, or the program ending, stops the conversions between two files: the photos not
// reached stay as they arrived.
TEST(DownloadEnd, HeicOnArrivalStopsBetweenTwoFiles) {
    qvx::testing_support::TempDir dir;
    for (const char* name : {"A.HEIC", "B.HEIC", "C.HEIC"})
        std::ofstream(dir.path() / name) << "x";
    // The flag is shared: the converter sets it from inside the first conversion, and
    // `convert_arrivals` reads it before going on to the next file.
    const shell::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    // The conversion limits keep their default of one at a time. With more running together,
    // B.HEIC could start before the flag is set, and the counts below would vary.
    JobServices services;
    services.heic_supported = [] { return true; };
    services.convert_heic =
        [&](const std::filesystem::path&,
            const std::filesystem::path& target) -> std::expected<void, std::string> {
        std::ofstream(target) << "jpeg";
        cancel->store(true);  // the stop comes while the first one is converted
        return {};
    };
    for (const bool delete_original : {false, true}) {
        SCOPED_TRACE(delete_original ? "originals deleted" : "originals kept");
        // The previous pass left the flag set, which would stop this one before its first photo.
        cancel->store(false);
        // An A.jpg left by the first pass would make A.HEIC a name clash instead of a conversion.
        // On the first pass there is nothing to remove, which is no error.
        std::filesystem::remove(dir.path() / "A.jpg");
        std::ofstream(dir.path() / "A.HEIC") << "x";
        std::vector<std::string> told;
        DownloadResult r;
        r.saved_files = {"A.HEIC", "note.txt", "B.HEIC", "C.HEIC"};
        convert_arrivals(
            dir.path(), delete_original, services, r, cancel,
            [&](std::uint64_t done, std::uint64_t total,
                const std::optional<std::string>& current) {
                told.push_back(fmt::format("{}/{} {}", done, total, current.value_or("-")));
            });
        // The conversion during which the flag was set is completed and counted; the stop takes
        // effect only after it.
        EXPECT_EQ(r.converted, 1u);
        EXPECT_EQ(
            r.saved_files,
            delete_original
                ? (std::vector<std::string>{"A.jpg", "note.txt", "B.HEIC", "C.HEIC"})
                : (std::vector<std::string>{"A.jpg", "A.HEIC", "note.txt", "B.HEIC", "C.HEIC"}));
        EXPECT_TRUE(r.conversion_errors.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "B.jpg"));
        // Told as a cancel, with the photos that stay HEIC (and keep their file, whatever the
        // setting on deleting converted originals).
        EXPECT_TRUE(r.conversion_cancelled);
        // B.HEIC and C.HEIC. note.txt was never going to be converted and is not counted.
        EXPECT_EQ(r.not_converted, 2u);
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "B.HEIC"));
        // The total is 3 because note.txt is left out. B.HEIC is never announced, and the closing
        // call has no current name and shows 1 of 3, the point where the run stopped.
        EXPECT_EQ(told, (std::vector<std::string>{"0/3 A.HEIC", "1/3 -"}));
        const host::Json json = download_result_json(r);
        EXPECT_EQ(json["conversionCancelled"], true);
        EXPECT_EQ(json["notConverted"], 2);
        EXPECT_THAT(download_summary(r),
                    ::testing::EndsWith(", conversão HEIC cancelada (2 continua(m) HEIC)"));
    }
}

// Each photo is told before its conversion, and the end once all are handled; a run that is
// not stopped is no cancel.
TEST(DownloadEnd, HeicOnArrivalTellsEachPhotoAndItsEnd) {
    qvx::testing_support::TempDir dir;
    for (const char* name : {"A.HEIC", "B.heic"})
        std::ofstream(dir.path() / name) << "x";
    JobServices services;
    services.heic_supported = [] { return true; };
    services.convert_heic =
        [](const std::filesystem::path& source,
           const std::filesystem::path& target) -> std::expected<void, std::string> {
        if (source.filename() == "B.heic")
            return std::unexpected("não foi possível ler o HEIC");  // a failure still counts
        std::ofstream(target) << "jpeg";
        return {};
    };
    std::vector<std::string> told;
    DownloadResult r;
    r.saved_files = {"x.jpg", "A.HEIC", "B.heic"};
    // A flag that exists but is never set must behave like no flag: the run goes to its end and is
    // not reported as cancelled.
    convert_arrivals(
        dir.path(), true, services, r, std::make_shared<std::atomic<bool>>(false),
        [&](std::uint64_t done, std::uint64_t total, const std::optional<std::string>& current) {
            told.push_back(fmt::format("{}/{} {}", done, total, current.value_or("-")));
        });
    // The count is of photos handled, not converted: B.heic fails, yet the closing call shows 2 of
    // 2. x.jpg is not part of the total.
    EXPECT_EQ(told, (std::vector<std::string>{"0/2 A.HEIC", "1/2 B.heic", "2/2 -"}));
    EXPECT_FALSE(r.conversion_cancelled);
    EXPECT_EQ(r.not_converted, 0u);
    EXPECT_EQ(download_result_json(r)["conversionCancelled"], false);
}

}  // namespace
}  // namespace qvx::download
