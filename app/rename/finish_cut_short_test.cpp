// A run stopped (the program closing) or killed at any point, then finished as the folder's next
// opening advises (apply again, make the copies again), ends where one uninterrupted run on an
// identical folder ends: the same names and bytes (same-second numbering included), every HEIC
// converted, the same lines in the log, and one undo (or the finalise of the copies) from there
// as from that run.
//
// The first part is the apply job's own run, with the job's record, stopped or cut at its K-th
// cut point: each file operation and each entry of its record, and the record's removal at the
// very end. A cut is a kill there: nothing of the run goes on (what it wrote stays). Everything
// after goes through the commands, as the page does.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

#include "app/rename/apply_job.hpp"
#include "app/rename/copy_mode.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/rename/rename_session.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/errors.hpp"
#include "app/shell/state.hpp"
#include "qvx-core/run_record.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

// A HEIC and a JPEG of the same second (the JPEG must not take the converted JPEG's name), a
// second HEIC, three photos of one second (numbered as a group) and plain photos.
bool make_photos(const stdfs::path& dir) {
    const std::string heic = small_heic();
    if (heic.empty())
        return false;
    put_file(dir / "IMG_0001.JPG", "one", kT);
    put_file(dir / "IMG_0002.JPG", "two", kT + 60);
    put_file(dir / "IMG_0003.HEIC", heic, kT + 120);
    put_file(dir / "IMG_0004.JPG", "same second", kT + 120);
    put_file(dir / "IMG_0005.HEIC", heic, kT + 180);
    put_file(dir / "IMG_0006.JPG", "six", kT + 240);
    put_file(dir / "IMG_0007.JPG", "burst a", kT + 300);
    put_file(dir / "IMG_0008.JPG", "burst b", kT + 300);
    put_file(dir / "IMG_0009.JPG", "burst c", kT + 300);
    return true;
}

// Forty photos named in the date form one hour early (a camera's clock set wrong), a chain: each
// photo's new name is the next photo's old name.
bool make_chain(const stdfs::path& dir) {
    for (int i = 0; i < 40; ++i) {
        const std::time_t early = kT + (i - 1) * 3600;
        std::tm tm{};
        gmtime_r(&early, &tm);
        char name[32];
        std::strftime(name, sizeof name, "%Y%m%d_%H%M%S.jpg", &tm);
        put_file(dir / name, "photo " + std::to_string(i), kT + i * 3600);
    }
    return true;
}

// The lines of the folder's rename log, in any order.
std::multiset<std::string> log_lines(const stdfs::path& dir) {
    std::ifstream in(dir / "_rename_log.csv", std::ios::binary);
    std::multiset<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.insert(line);
    return out;
}

struct Cut {};  // thrown at the chosen point: the run goes no further, as under a kill

enum class How { stop, kill };

// The first part, as the apply job runs it after open, scan and prepare, stopped before (or
// killed at) its `at`-th cut point. Answers the cut points the run passed (for `at` = 0, a whole
// run's count).
int first_part(RenameFixture& f, ApplyMode mode, bool delete_converted, How how, int at) {
    ApplyJob job;
    {
        auto session = f.state().rename.lock();
        const RenameSession& s = **session;
        job.folder = s.folder;
        job.input.renames = s.plan->renames;
        job.input.junk = s.plan->junk;
        job.options.convert = s.plan->conversions;
        job.options.sources_unmarked = s.skip_stamped;
    }
    job.mode = mode;
    job.options.delete_converted = delete_converted;
    job.options.copy_mode = mode == ApplyMode::copy;
    int count = 0;
    const auto cut_point = [&] {
        ++count;
        if (how == How::kill && count == at)
            throw Cut{};
    };
    ApplyHooks hooks;
    hooks.checkpoint = [&](ApplyStep, std::string_view) { cut_point(); };
    hooks.before_entry = cut_point;
    const ApplyStop stop = [&] { return how == How::stop && at > 0 && count >= at; };
    try {
        const ApplyReport report = carry_out_apply(f.folder(), job, stop, hooks);
        EXPECT_EQ(report.errors, std::vector<Issue>{});
    } catch (const Cut&) {
    }
    return count;
}

// The next start: the folder opened again, which tells the run cut short.
Json reopen_and_prepare(RenameFixture& f) {
    const host::Answer opened = f.invoke("qvx_folder_open", {{"folder", f.folder().string()}});
    EXPECT_TRUE(opened.ok) << opened.value;
    const std::size_t before = f.payloads(kScanDoneEvent).size();
    EXPECT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
    f.wait_done(kScanDoneEvent, before + 1);
    prepare(f, {{"convertHeic", true}});
    return opened.value;
}

Json apply_args(ApplyMode mode, bool delete_converted) {
    return {{"mode", mode == ApplyMode::copy ? "copy" : "rename"},
            {"deleteConvertedOriginals", delete_converted}};
}

// One uninterrupted run: the folder it leaves (finalised in copy mode), and how many file
// operations its run announces.
struct Whole {
    Files after;
    std::multiset<std::string> log;
    int operations = 0;
};

using MakeFolder = bool (*)(const stdfs::path&);

Whole uninterrupted(ApplyMode mode, bool delete_converted, MakeFolder make = make_photos) {
    Whole out;
    {
        RenameFixture f;
        make(f.folder());
        open_and_scan(f);
        prepare(f, {{"convertHeic", true}});
        out.operations = first_part(f, mode, delete_converted, How::stop, 0);
    }
    RenameFixture f;
    make(f.folder());
    open_and_scan(f);
    prepare(f, {{"convertHeic", true}});
    const Json done = apply(f, apply_args(mode, delete_converted));
    EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
    if (mode == ApplyMode::copy)
        ok_value(f, "qvx_rename_finalize_copy");
    out.after = contents(f.folder());
    out.log = log_lines(f.folder());
    return out;
}

// What became of the run's record after the cut, besides what the run wrote.
enum class Damage {
    none,
    plan,       // one byte flipped in the plan's first copy
    intent,     // one byte flipped in the last intent written
    end,        // one byte flipped in the last end written
    power_cut,  // everything after its last flush lost (the acts all reached the disk)
};

// The record's entries: (offset, type, framed size) of each, as framed by job_record.hpp.
std::vector<std::tuple<std::size_t, int, std::size_t>> entries_of(const std::string& bytes) {
    std::vector<std::tuple<std::size_t, int, std::size_t>> out;
    for (std::size_t at = 0; at + 9 <= bytes.size();) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 4 + i]))
                      << (8 * i);
        if (at + 9 + length > bytes.size())
            break;
        out.emplace_back(at, static_cast<unsigned char>(bytes[at + 8]), 9 + length);
        at += 9 + length;
    }
    return out;
}

// Does `damage` to the record of `folder`; false when the record holds no entry of that kind.
bool damage_record(const stdfs::path& folder, Damage damage) {
    const stdfs::path path = folder / kRunRecordName;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto entries = entries_of(bytes);
    const auto last_of = [&](int type) -> std::optional<std::tuple<std::size_t, int, std::size_t>> {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (std::get<1>(*it) == type)
                return *it;
        return std::nullopt;
    };
    constexpr int kIntent = 3, kDone = 4, kAhead = 0xF1, kIdentity = 0xF0;
    switch (damage) {
        case Damage::none:
            return true;
        case Damage::plan:
            bytes[12] ^= 0x40;
            break;
        case Damage::intent:
        case Damage::end: {
            const auto entry = last_of(damage == Damage::intent ? kIntent : kDone);
            if (!entry)
                return false;
            bytes[std::get<0>(*entry) + std::get<2>(*entry) - 1] ^= 0x40;
            break;
        }
        case Damage::power_cut: {
            // What a flush covered: up to the last window written ahead (each is flushed), or
            // the record as created.
            auto entry = last_of(kAhead);
            if (!entry)
                entry = last_of(kIdentity);
            if (!entry)
                return false;
            bytes.resize(std::get<0>(*entry) + std::get<2>(*entry));
            break;
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

struct Road {
    ApplyMode mode;
    bool delete_converted;
    How how;
    Damage damage = Damage::none;
    MakeFolder make = make_photos;
    int every = 1;  // cut at every such operation
};

std::string damage_name(Damage damage) {
    switch (damage) {
        case Damage::plan:
            return "PlanDamaged";
        case Damage::intent:
            return "IntentDamaged";
        case Damage::end:
            return "EndDamaged";
        case Damage::power_cut:
            return "PowerCut";
        default:
            return "";
    }
}

class FinishCutShort : public ::testing::TestWithParam<Road> {};

TEST_P(FinishCutShort, EndsWhereOneUninterruptedRunEnds) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    const Road road = GetParam();
    {
        RenameFixture probe;
        ASSERT_TRUE(make_photos(probe.folder()));
        write_renamed_stamp(probe.folder() / "IMG_0001.JPG");
        if (!has_renamed_stamp(probe.folder() / "IMG_0001.JPG"))
            GTEST_SKIP() << "no extended attributes here";
    }
    const Whole whole = uninterrupted(road.mode, road.delete_converted, road.make);
    ASSERT_GE(whole.operations, 6);
    // A stop is heard between two operations; a kill may come at any, the last one included.
    const int last = road.how == How::kill ? whole.operations : whole.operations - 1;
    for (int at = 1; at <= last; at = at < last ? std::min(at + road.every, last) : last + 1) {
        SCOPED_TRACE(
            (road.how == How::kill ? "killed at operation " : "stopped before operation ") +
            std::to_string(at));
        RenameFixture f;
        road.make(f.folder());
        const Files before = contents(f.folder());
        open_and_scan(f);
        prepare(f, {{"convertHeic", true}});
        first_part(f, road.mode, road.delete_converted, road.how, at);
        const bool damaged = damage_record(f.folder(), road.damage);

        const Json opened = reopen_and_prepare(f);
        // Damage inside the record is told (a damaged last entry reads as a torn tail).
        if (damaged && road.damage == Damage::plan && opened.contains("applyInterrupted"))
            EXPECT_TRUE(opened["applyInterrupted"].contains("damaged")) << opened;
        if (!opened.contains("applyInterrupted")) {
            // Killed after its last step, or stopped where no file was left: the run is over,
            // and the opening says nothing of it (a copy run's record names its copies).
            EXPECT_EQ(stdfs::exists(f.folder() / kRunRecordName), road.mode == ApplyMode::copy);
            if (road.mode == ApplyMode::rename) {  // copies wait for their finalise
                EXPECT_EQ(contents(f.folder()), whole.after);
                EXPECT_EQ(log_lines(f.folder()), whole.log);
            }
            continue;
        }
        // After a kill too, the opening says how many files the run renamed, read from its
        // record.
        if (road.mode == ApplyMode::rename) {
            EXPECT_TRUE(opened["applyInterrupted"].contains("renamed")) << opened;
            // Nothing is asked that one run would not ask.
            EXPECT_EQ(prepare(f, {{"convertHeic", true}})["duplicates"], Json::array());
        }
        const Json done = apply(f, apply_args(road.mode, road.delete_converted));
        EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
        if (road.mode == ApplyMode::copy) {
            const Json finalised = ok_value(f, "qvx_rename_finalize_copy");
            EXPECT_EQ(finalised["errors"], Json::array()) << finalised;
            EXPECT_EQ(contents(f.folder()), whole.after);
            continue;
        }
        EXPECT_EQ(contents(f.folder()), whole.after);
        EXPECT_EQ(log_lines(f.folder()), whole.log);
        // One undo brings back every old name of both parts.
        const Json undone = ok_value(f, "qvx_rename_undo");
        EXPECT_EQ(undone["errors"], Json::array()) << undone;
        Files expected = before;
        if (road.delete_converted) {  // the JPEGs stay for the HEICs the run deleted
            for (const auto& [name, bytes] : whole.after)
                if (is_jpeg(bytes))
                    expected[name] = bytes;
            expected.erase("IMG_0003.HEIC");
            expected.erase("IMG_0005.HEIC");
        }
        EXPECT_EQ(contents(f.folder()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FinishCutShort,
    ::testing::Values(Road{ApplyMode::rename, false, How::stop},
                      Road{ApplyMode::rename, false, How::kill},
                      Road{ApplyMode::rename, true, How::kill},
                      Road{ApplyMode::copy, false, How::stop},
                      Road{ApplyMode::copy, true, How::kill},
                      Road{ApplyMode::rename, false, How::kill, Damage::plan},
                      Road{ApplyMode::rename, false, How::kill, Damage::none, make_chain, 5},
                      Road{ApplyMode::rename, false, How::kill, Damage::power_cut, make_chain, 5}),
    [](const auto& info) {
        const Road& r = info.param;
        return std::string(r.make == make_chain ? "Chain" : "") +
               (r.mode == ApplyMode::copy ? "Copy" : "Rename") +
               (r.delete_converted ? "DeletingOriginals" : "KeepingOriginals") +
               (r.how == How::kill ? "Killed" : "Stopped") + damage_name(r.damage);
    });

// Finishing a run goes by its plan: a source it had not reached that changed since (other bytes)
// or vanished is told and left as it is; a photo added since belongs to a later run.
TEST(FinishCutShort, ASourceChangedOrGoneSinceIsToldAndLeft) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    RenameFixture f;
    ASSERT_TRUE(make_photos(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", true}});
    first_part(f, ApplyMode::rename, false, How::kill, 2);  // before its first file
    put_file(f.folder() / "IMG_0006.JPG", "six, edited since", kT + 240);
    stdfs::remove(f.folder() / "IMG_0002.JPG");
    put_file(f.folder() / "IMG_0010.JPG", "added since", kT + 600);

    const Json opened = reopen_and_prepare(f);
    ASSERT_TRUE(opened.contains("applyInterrupted")) << opened;
    const Json done = apply(f, apply_args(ApplyMode::rename, false));
    std::set<std::string> told;
    for (const Json& e : done["summary"]["errors"])
        told.insert(e["path"].get<std::string>());
    EXPECT_EQ(told, (std::set<std::string>{"IMG_0002.JPG", "IMG_0006.JPG"})) << done;
    const Files after = contents(f.folder());
    EXPECT_EQ(after.at("IMG_0006.JPG"), "six, edited since");
    EXPECT_EQ(after.at("IMG_0010.JPG"), "added since");
    EXPECT_EQ(after.at("20231114_221320.jpg"), "one");
    EXPECT_FALSE(after.contains("20231114_221720.jpg"));
    EXPECT_FALSE(stdfs::exists(f.folder() / kRunRecordName));
}

// A rename in place cut short halfway, then copy mode chosen at the next opening: refused with
// what to do, nothing touched, so the cut run's record still gives its renamed photos their way
// back; applied again in place, it ends as one run and one undo brings back every old name.
TEST(FinishCutShort, CopyModeWaitsForARenameCutShort) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    const Whole whole = uninterrupted(ApplyMode::rename, false);
    RenameFixture f;
    ASSERT_TRUE(make_photos(f.folder()));
    const Files before = contents(f.folder());
    open_and_scan(f);
    prepare(f, {{"convertHeic", true}});
    first_part(f, ApplyMode::rename, false, How::kill, whole.operations / 2);
    ASSERT_TRUE(reopen_and_prepare(f).contains("applyInterrupted"));
    const Files cut = contents(f.folder());

    const host::Answer copy = f.invoke("qvx_rename_apply", apply_args(ApplyMode::copy, false));
    EXPECT_FALSE(copy.ok);
    EXPECT_EQ(copy.value["message"], shell::unfinished_rename_error().message) << copy.value;
    EXPECT_EQ(contents(f.folder()), cut);

    const Json done = apply(f, apply_args(ApplyMode::rename, false));
    EXPECT_EQ(done["summary"]["errors"], Json::array()) << done;
    EXPECT_EQ(contents(f.folder()), whole.after);
    const Json undone = ok_value(f, "qvx_rename_undo");
    EXPECT_EQ(undone["errors"], Json::array()) << undone;
    EXPECT_EQ(contents(f.folder()), before);
}

// "Keep both for now", then a later return that makes the copies again: the JPEGs converted the
// first time count as made, as plain copies with the same bytes do, and the finalise ends as
// after one run.
TEST(FinishCutShort, CopiesMadeAgainAfterKeepingBothEndAsOneRun) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    for (const bool delete_converted : {false, true}) {
        SCOPED_TRACE(delete_converted ? "originals deleted" : "originals kept");
        const Whole whole = uninterrupted(ApplyMode::copy, delete_converted);
        RenameFixture f;
        ASSERT_TRUE(make_photos(f.folder()));
        open_and_scan(f);
        prepare(f, {{"convertHeic", true}});
        EXPECT_EQ(apply(f, apply_args(ApplyMode::copy, delete_converted))["summary"]["errors"],
                  Json::array());
        reopen_and_prepare(f);
        const Json again = apply(f, apply_args(ApplyMode::copy, delete_converted));
        EXPECT_EQ(again["summary"]["errors"], Json::array()) << again;
        EXPECT_EQ(again["summary"]["copied"], 9);
        const Json finalised = ok_value(f, "qvx_rename_finalize_copy");
        EXPECT_EQ(finalised["errors"], Json::array()) << finalised;
        EXPECT_EQ(contents(f.folder()), whole.after);
    }
}

// Files of the copy folder, and the rest of the folder (the record, a hidden file of the
// program's, left out).
constexpr std::string_view kCopies = "renomeados/";

Files copies_of(const Files& all) {
    Files out;
    for (const auto& [name, bytes] : all)
        if (name.starts_with(kCopies))
            out.emplace(name, bytes);
    return out;
}

Files originals_of(const Files& all) {
    Files out;
    for (const auto& [name, bytes] : all)
        if (!name.starts_with(kCopies) && name != kRunRecordName)
            out.emplace(name, bytes);
    return out;
}

// "Keep both for now", then the folder changes, then the copies are made again: the earlier
// run's copies are this run's own (kept, made again under their new numbers, or removed), so
// the copy folder, the untouched originals and the finalise equal one copy run on the folder as
// it is then. A photo of the same second arriving renumbers a group the first run copied.
TEST(FinishCutShort, CopiesMadeAgainAfterTheFolderChangedEndAsOneRun) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    struct Change {
        const char* what;
        std::function<void(const stdfs::path&)> make;
    };
    const std::vector<Change> changes = {
        {"a photo of the group's second, sorted first",
         [](const stdfs::path& d) { put_file(d / "IMG_0000.JPG", "burst 0", kT + 300); }},
        {"a photo of the group's second, sorted last",
         [](const stdfs::path& d) { put_file(d / "IMG_0010.JPG", "burst d", kT + 300); }},
        {"a photo of a HEIC's second",
         [](const stdfs::path& d) { put_file(d / "IMG_0000.JPG", "heic second", kT + 180); }},
        {"a photo of a lone photo's second, and a group photo edited",
         [](const stdfs::path& d) {
             put_file(d / "IMG_0000.JPG", "one again", kT);
             put_file(d / "IMG_0008.JPG", "burst b, edited", kT + 300);
         }},
    };
    for (const Change& change : changes)
        for (const bool delete_converted : {false, true}) {
            SCOPED_TRACE(std::string(change.what) +
                         (delete_converted ? ", originals deleted" : ", originals kept"));
            Files one_copies, one_final;
            {
                RenameFixture g;
                ASSERT_TRUE(make_photos(g.folder()));
                change.make(g.folder());
                open_and_scan(g);
                prepare(g, {{"convertHeic", true}});
                EXPECT_EQ(
                    apply(g, apply_args(ApplyMode::copy, delete_converted))["summary"]["errors"],
                    Json::array());
                one_copies = copies_of(contents(g.folder()));
                ok_value(g, "qvx_rename_finalize_copy");
                one_final = contents(g.folder());
            }

            RenameFixture f;
            ASSERT_TRUE(make_photos(f.folder()));
            open_and_scan(f);
            prepare(f, {{"convertHeic", true}});
            EXPECT_EQ(apply(f, apply_args(ApplyMode::copy, delete_converted))["summary"]["errors"],
                      Json::array());
            change.make(f.folder());
            const Files originals = originals_of(contents(f.folder()));
            reopen_and_prepare(f);
            const Json again = apply(f, apply_args(ApplyMode::copy, delete_converted));
            EXPECT_EQ(again["summary"]["errors"], Json::array()) << again;
            EXPECT_EQ(again["summary"]["copied"], one_copies.size());
            const Files now = contents(f.folder());
            EXPECT_EQ(copies_of(now), one_copies);
            EXPECT_EQ(originals_of(now), originals);
            const Json finalised = ok_value(f, "qvx_rename_finalize_copy");
            EXPECT_EQ(finalised["errors"], Json::array()) << finalised;
            EXPECT_EQ(contents(f.folder()), one_final);
        }
}

}  // namespace
// Copy mode made again over copies kept for review, after a photo of a group's second arrived,
// killed at each of its cut points, then made again as the next opening advises: the copies
// and the finalise equal one copy run on the folder as it is then (no earlier copy left in no
// record, none asked about as a clash).
TEST(FinishCutShort, CopiesMadeAgainKilledAnywhereEndAsOneRun) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    const auto change = [](const stdfs::path& d) {
        put_file(d / "IMG_0000.JPG", "burst 0", kT + 300);
    };
    Files one_copies, one_final;
    {
        RenameFixture g;
        ASSERT_TRUE(make_photos(g.folder()));
        change(g.folder());
        open_and_scan(g);
        prepare(g, {{"convertHeic", true}});
        EXPECT_EQ(apply(g, apply_args(ApplyMode::copy, false))["summary"]["errors"], Json::array());
        one_copies = copies_of(contents(g.folder()));
        ok_value(g, "qvx_rename_finalize_copy");
        one_final = contents(g.folder());
    }
    // The copy run made again, as the page leads to it, up to its `at`-th cut point (0: whole).
    const auto made_again = [&](RenameFixture& f, int at) {
        EXPECT_TRUE(make_photos(f.folder()));
        open_and_scan(f);
        prepare(f, {{"convertHeic", true}});
        EXPECT_EQ(apply(f, apply_args(ApplyMode::copy, false))["summary"]["errors"], Json::array());
        change(f.folder());
        reopen_and_prepare(f);
        return first_part(f, ApplyMode::copy, false, at == 0 ? How::stop : How::kill, at);
    };
    int operations = 0;
    {
        RenameFixture count;
        operations = made_again(count, 0);
    }
    ASSERT_GE(operations, 6);
    for (int at = 1; at <= operations; ++at) {
        SCOPED_TRACE("the copies made again, killed at operation " + std::to_string(at));
        RenameFixture f;
        made_again(f, at);
        reopen_and_prepare(f);
        const Json again = apply(f, apply_args(ApplyMode::copy, false));
        EXPECT_EQ(again["summary"]["errors"], Json::array()) << again;
        EXPECT_EQ(copies_of(contents(f.folder())), one_copies);
        const Json finalised = ok_value(f, "qvx_rename_finalize_copy");
        EXPECT_EQ(finalised["errors"], Json::array()) << finalised;
        EXPECT_EQ(contents(f.folder()), one_final);
    }
}

}  // namespace qvx::folder_rename
