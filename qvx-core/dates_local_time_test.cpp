// Local-time rules under fixed time zones. The zone is process-wide state (TZ and tzset), so
// every case runs in a forked child that sets its own zone and reports back through a pipe;
// the test process itself never changes its zone.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/dates.hpp"
#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx {
namespace {

namespace fx = metadata::testing;

// Seconds since 1970 of a wall time (or of a UTC time, read the same way).
std::int64_t at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    using namespace std::chrono;
    // The calendar type supplies whole days since 1970 and the clock fields are added as they
    // come, without a range check and without any zone. For example at(1970, 1, 2, 1, 0) is 86400
    // + 3600 = 90000.
    const sys_days date{year{y} / month{mo} / day{d}};
    return date.time_since_epoch().count() * 86400 + h * 3600 + mi * 60 + s;
}

// Runs `body` in a child process whose zone is `tz`; returns the failures it reported.
std::string in_zone(const char* tz, const std::function<std::string()>& body) {
    // The pipe has to exist before the fork so that both processes hold its two ends: the child
    // writes to fds[1] and the parent reads from fds[0].
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    // The child gets a copy of the parent's memory, so `body` may use locals it captured by
    // reference. Nothing it changes there comes back; only the text sent through the pipe does.
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("TZ", tz, 1);
        ::tzset();
        // Failures travel as text because a gtest expectation that failed in the child would be
        // recorded in the child's copy of the test state and lost. TZ is set and tzset called
        // beforehand, since localtime_r need not reread TZ by itself.
        const std::string failures = body();
        std::size_t done = 0;
        // write may accept only part of the text, so `done` marks where the next call resumes.
        while (done < failures.size()) {
            const ssize_t n = ::write(fds[1], failures.data() + done, failures.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's own write end must be closed by now: read reports end of file only when no
    // process holds that end open, and the loop below would otherwise never finish.
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // The child is waited for only after the pipe has been drained. In the other order, a child
    // with more text than the pipe can hold would block in write while the parent blocked in
    // waitpid.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashes before writing leaves `out` empty, which callers read as success. The
    // added text makes their comparison with "" fail.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "child did not finish";
    return out;
}

// Collects failures inside a child process.
struct Checks {
    // One line per failed check; empty means that all of them passed.
    std::string failures;
    // The two types may differ as long as == accepts them, which lets a std::string be compared
    // with a literal. Only the label is recorded, not the values.
    template <typename A, typename B>
    void equal(const A& got, const B& want, const std::string& what) {
        if (!(got == want))
            failures += what + "\n";
    }
};

// Both times are built with at(): `wall` is the clock reading and `utc` the expected instant, with
// nullopt where no instant is expected.
struct ResolveCase {
    const char* what;
    std::int64_t wall;
    std::optional<std::int64_t> utc;
};

std::string check_resolution(const std::vector<ResolveCase>& cases) {
    Checks c;
    for (const ResolveCase& r : cases)
        c.equal(resolve_local_time(r.wall), r.utc, r.what);
    return c.failures;
}

TEST(LocalTime, BerlinGapAndOverlap) {
    EXPECT_EQ(in_zone("Europe/Berlin",
                      [] {
                          // In the gap case the probes find offsets 3600 and 7200. 02:30 minus
                          // 3600 is 01:30 UTC, where 7200 is in force, and 02:30 minus 7200 is
                          // 00:30 UTC, where 3600 is, so neither fits. The retry with 03:30 gives
                          // 01:30 UTC, and stepping back an hour gives 00:30 UTC. In the overlap
                          // both 00:30 and 01:30 UTC fit, and the smaller is kept.
                          return check_resolution({
                              {"summer", at(2023, 7, 14, 9, 30), at(2023, 7, 14, 7, 30)},
                              {"winter", at(2023, 1, 10, 12, 0), at(2023, 1, 10, 11, 0)},
                              // 02:30 on 26 March does not exist: 03:30 CEST, moved back an hour.
                              {"gap", at(2023, 3, 26, 2, 30), at(2023, 3, 26, 0, 30)},
                              {"just after the gap", at(2023, 3, 26, 3, 0), at(2023, 3, 26, 1, 0)},
                              // 02:30 on 29 October happens twice: the earlier one (CEST).
                              {"overlap", at(2023, 10, 29, 2, 30), at(2023, 10, 29, 0, 30)},
                              {"after the overlap", at(2023, 10, 29, 3, 0), at(2023, 10, 29, 2, 0)},
                          });
                      }),
              "");
}

TEST(LocalTime, BerlinStamps) {
    EXPECT_EQ(in_zone("Europe/Berlin",
                      [] {
                          Checks c;
                          auto stamp = [](std::int64_t utc) {
                              // Without a fixed offset the stamp follows the zone of the process,
                              // so it has to be made inside the child.
                              return format_stamp(std::nullopt, DateTime::from_unix(utc));
                          };
                          c.equal(stamp(at(2023, 7, 14, 7, 30)), "20230714_093000", "summer");
                          c.equal(stamp(at(2023, 1, 10, 11, 0)), "20230110_120000", "winter");
                          // A wall time inside the gap comes back an hour earlier.
                          c.equal(stamp(*resolve_local_time(at(2023, 3, 26, 2, 30))),
                                  "20230326_013000", "gap");
                          c.equal(stamp(*resolve_local_time(at(2023, 10, 29, 2, 30))),
                                  "20231029_023000", "overlap");
                          return c.failures;
                      }),
              "");
}

TEST(LocalTime, SaoPauloWhileItHadDaylightSaving) {
    EXPECT_EQ(in_zone("America/Sao_Paulo",
                      [] {
                          // Offsets are negative here, so instants lie after the wall reading. The
                          // gap's retry is 01:30 at -02:00, or 03:30 UTC, less an hour. In the
                          // overlap -02:00 gives 01:30 UTC and -03:00 gives 02:30 UTC; the earlier
                          // one is expected.
                          return check_resolution({
                              // 4 November 2018: midnight jumped to 01:00.
                              {"gap", at(2018, 11, 4, 0, 30), at(2018, 11, 4, 2, 30)},
                              // 18 February 2018: midnight went back to 23:00 on the 17th.
                              {"overlap", at(2018, 2, 17, 23, 30), at(2018, 2, 18, 1, 30)},
                              {"no daylight saving since 2019", at(2023, 7, 14, 9, 30),
                               at(2023, 7, 14, 12, 30)},
                          });
                      }),
              "");
}

TEST(LocalTime, GapOfTwoHoursCannotBeResolved) {
    // Troll station jumps from +00 to +02: 01:30 and 02:30 both do not exist.
    EXPECT_EQ(
        in_zone("Antarctica/Troll",
                [] {
                    // The retry moves by one hour only. From 01:30 it lands on 02:30, still inside
                    // the gap, so there is no result; from 02:30 it reaches 03:30 at +02:00, which
                    // is 01:30 UTC, and steps back to 00:30 UTC.
                    return check_resolution({
                        {"two-hour gap", at(2023, 3, 26, 1, 30), std::nullopt},
                        // An hour later is 03:30, which exists.
                        {"second hour of the gap", at(2023, 3, 26, 2, 30), at(2023, 3, 26, 0, 30)},
                        {"after it", at(2023, 3, 26, 3, 30), at(2023, 3, 26, 1, 30)},
                    });
                }),
        "");
}

TEST(LocalTime, ExifTimesAndStampsAtUtcMinusThree) {
    // The files are written before the fork and the child only reads them. The child leaves
    // through _exit, which runs no destructors, so its copy of `dir` cannot act on the folder.
    testing_support::TempDir dir;
    auto put = [&](const char* name, const fx::Bytes& bytes) {
        const auto p = dir.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    };
    const auto with_offset =
        put("offset.jpg", fx::jpeg_with_exif(fx::exif_tiff("2023:07:14 09:30:00", "+09:00")));
    const auto without = put("plain.jpg", fx::jpeg_with_exif(fx::exif_tiff("2023:07:14 09:30:00")));
    EXPECT_EQ(in_zone("America/Sao_Paulo",
                      [&] {
                          Checks c;
                          const auto a = read_capture_date(with_offset, std::nullopt);
                          // 09:30 at +09:00 is 00:30 UTC whatever the local zone; at -03:00 that
                          // prints as 21:30 on the previous day.
                          c.equal(a, std::optional(DateTime::from_unix(at(2023, 7, 14, 0, 30))),
                                  "offset instant");
                          // The empty string stands for a missing date, so that case is reported
                          // as a failed check instead of dereferencing an empty optional.
                          c.equal(a ? format_stamp(std::nullopt, *a) : "", "20230713_213000",
                                  "offset stamp");
                          const auto b = read_capture_date(without, std::nullopt);
                          c.equal(b, std::optional(DateTime::from_unix(at(2023, 7, 14, 12, 30))),
                                  "local instant");
                          c.equal(b ? format_stamp(std::nullopt, *b) : "", "20230714_093000",
                                  "local stamp");
                          return c.failures;
                      }),
              "");
}

TEST(LocalTime, EarlierDateWinsWhenTheOriginalCannotBePlaced) {
    testing_support::TempDir dir;
    const auto p = dir.path() / "troll.jpg";
    // The second date, 05:00, lies after the jump and so resolves directly: at +02:00 it is 03:00
    // UTC.
    const fx::Bytes bytes = fx::jpeg_with_exif(
        fx::exif_tiff("2023:03:26 01:30:00", std::nullopt, "2023:03:26 05:00:00"));
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(in_zone("Antarctica/Troll",
                      [&] {
                          Checks c;
                          // The original falls in a two-hour gap: the digitized date is used.
                          c.equal(read_exif_date(p, std::nullopt),
                                  std::optional(DateTime::from_unix(at(2023, 3, 26, 3, 0))),
                                  "digitized date in the local zone");
                          return c.failures;
                      }),
              "");
}

}  // namespace
}  // namespace qvx
