/*
 * Pins the text form of the settings and the reader's tolerance. Expected texts are written out by
 * hand for the defaults, while the other records are checked by writing and reading them back.
 * Reading goes through the JSON parser as a file would, except in one case that starts from a
 * ready JSON value and so has no text position.
 */
#include "app/shell/settings.hpp"

#include <gtest/gtest.h>

namespace qvx::shell {
namespace {

// The exact file content, including key order, two-space indent and no line feed after the brace.
// A changed default or a reordered table shows up here.
constexpr std::string_view kDefaultFile = R"({
  "notifyOnDeviceConnect": true,
  "openWindowOnDeviceConnect": false,
  "keepRunningInBackground": true,
  "openAtLogin": false,
  "startMinimized": false,
  "autoSelectNewOnKnownDevice": false,
  "showOtherDeviceFiles": false,
  "downloadDestinationMode": "ask",
  "lastDownloadDestination": null,
  "fixedDownloadDestination": null,
  "openFolderWhenDone": false,
  "deleteAfterDefault": "off",
  "lastDeleteAfterDevice": false,
  "lastDeleteAfterDrive": false,
  "nameDateSource": "creation",
  "heicConversion": "ask",
  "deleteHeicAfterConversion": false,
  "folderOrganization": "none",
  "skipStamped": true,
  "applyMode": "ask"
})";

// Joins parsing and reading, so an error may come from either step; tests that need a particular
// one compare its text.
std::expected<Settings, std::string> read_text(std::string_view text) {
    const auto node = parse_json_text(text);
    if (!node)
        return std::unexpected(node.error());
    return read_settings(*node);
}

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
    EXPECT_EQ(settings_file_text(Settings{}).value(), kDefaultFile);
    EXPECT_EQ(settings_to_json(Settings{})->dump(),
              R"({"notifyOnDeviceConnect":true,"openWindowOnDeviceConnect":false,)"
              R"("keepRunningInBackground":true,"openAtLogin":false,"startMinimized":false,)"
              R"("autoSelectNewOnKnownDevice":false,"showOtherDeviceFiles":false,)"
              R"("downloadDestinationMode":"ask","lastDownloadDestination":null,)"
              R"("fixedDownloadDestination":null,"openFolderWhenDone":false,)"
              R"("deleteAfterDefault":"off","lastDeleteAfterDevice":false,)"
              R"("lastDeleteAfterDrive":false,"nameDateSource":"creation","heicConversion":"ask",)"
              R"("deleteHeicAfterConversion":false,"folderOrganization":"none",)"
              R"("skipStamped":true,"applyMode":"ask"})");
}

// Gives every member a value other than its default. A key missing from the table, or tied to the
// wrong member, would then come back different, whereas a member left at its default could hide
// the mistake.
TEST(SettingsFile, WriterAndReaderAgreeOnEveryKey) {
    Settings s;
    s.notify_on_device_connect = false;
    s.open_window_on_device_connect = true;
    s.keep_running_in_background = false;
    s.open_at_login = true;
    s.start_minimized = true;
    s.auto_select_new_on_known_device = true;
    s.show_other_device_files = true;
    s.download_destination_mode = DestinationMode::fixed;
    // Backslashes, quotes and a space check that escaping survives the round trip.
    s.last_download_destination = "C:\\Fotos \"novas\"";
    s.fixed_download_destination = "";
    s.open_folder_when_done = true;
    s.delete_after_default = DeleteAfterDefault::last;
    s.last_delete_after_device = true;
    s.last_delete_after_drive = true;
    s.name_date_source = NameDateSource::modification;
    s.heic_conversion = HeicPolicy::keep;
    s.delete_heic_after_conversion = true;
    s.folder_organization = OrganizationMode::by_year_month_day;
    s.skip_stamped = false;
    s.apply_mode = ApplyModePreference::copy;
    EXPECT_EQ(read_text(settings_file_text(s).value()).value(), s);
    // The compact form must read back to the same record as the indented one.
    EXPECT_EQ(read_text(settings_to_json(s)->dump()).value(), s);
}

TEST(SettingsFile, ReaderIsLenientExceptOnPathsAndRepeats) {
    Settings by_year;
    by_year.folder_organization = OrganizationMode::by_year;
    Settings empty_path;
    empty_path.last_download_destination = "";
    // Matches the nine-item array below: items 0, 7 and 8 differ from the defaults, the others
    // repeat them, and the eleven trailing keys are absent.
    Settings positional;
    positional.notify_on_device_connect = false;
    positional.download_destination_mode = DestinationMode::last;
    positional.last_download_destination = "/x";

    struct Case {
        std::string_view text;
        std::optional<Settings> want;  // absent: rejected
    };
    // The accepted cases cover wrong types, unknown texts, wrong letter case and unknown keys,
    // even repeated ones. The rejected ones are a path of the wrong type, a repeated known key, an
    // array of 21 items and a top level that is neither object nor array.
    const Case cases[] = {
        {"{}", Settings{}},
        {R"({"notifyOnDeviceConnect": "no", "openAtLogin": 1})", Settings{}},
        {R"({"skipStamped": null, "startMinimized": null})", Settings{}},
        {R"({"folderOrganization": "byweek"})", Settings{}},
        {R"({"folderOrganization": "byYear"})", by_year},
        {R"({"nameDateSource": "Modification", "applyMode": "Copy"})", Settings{}},
        {R"({"theme": "dark", "theme": {"nested": [1, 2]}, "NotifyOnDeviceConnect": false})",
         Settings{}},
        {R"({"lastDownloadDestination": ""})", empty_path},
        {R"([false, false, true, false, false, false, false, "last", "/x"])", positional},
        {"[]", Settings{}},
        {R"({"lastDownloadDestination": 5})", std::nullopt},
        {R"({"fixedDownloadDestination": ["a"]})", std::nullopt},
        {R"({"applyMode": "ask", "applyMode": "copy"})", std::nullopt},
        {R"([true,true,true,true,true,true,true,"ask",null,null,true,"off",true,true,
             "creation","ask",true,"none",true,"ask",true])",
         std::nullopt},
        {"true", std::nullopt},
        {"\"settings\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = read_text(c.text);
        if (c.want) {
            // Asserts before the record is dereferenced, and prints the reader's error when a case
            // meant to pass is rejected.
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST(SettingsFile, RejectionsSayWhatWasWrong) {
    // The position is that of the repeated value, not of its key: column 40 is the closing quote
    // of "copy".
    EXPECT_EQ(read_text(R"({"applyMode": "ask", "applyMode": "copy"})").error(),
              "duplicate field `applyMode` at line 1 column 40");
    EXPECT_EQ(read_text("true").error(),
              "invalid type: boolean `true`, expected struct Settings at line 1 column 4");
    // A node made from a JSON value carries no line or column, so the message ends without the "
    // at line" part. The settings command's messages and the file's can differ in this way.
    EXPECT_EQ(read_settings(node_from_json(host::Json::parse(R"({"lastDownloadDestination":5})")))
                  .error(),
              "invalid type: integer `5`, expected a string");
}

// Both writers must report the same text, since the file form is built on the object form and
// passes its error on unchanged.
TEST(SettingsFile, APathThatIsNotUnicodeCannotBeWritten) {
    Settings s;
    s.fixed_download_destination = std::string("/fotos/\xff");
    EXPECT_EQ(settings_file_text(s).error(), kInvalidPathText);
    EXPECT_EQ(settings_to_json(s).error(), kInvalidPathText);
}

}  // namespace
}  // namespace qvx::shell
