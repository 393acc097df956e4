// The catalogue read: once a session is open, every file of the device is listed into the
// catalogue on a thread of its own, its progress told to the page ("qvx://catalog-progress",
// once per batch of files or flush interval, and each second while nothing is listed, with
// what the device and its library were last heard doing; the page asks for the rows it
// shows), watched for a minute in which neither the device nor its library is heard
// ("qvx://catalog-stalled", once per read: nothing listed, no answer from the device and no
// work of its library on this computer) and closed by one
// "qvx://catalog-done" with the outcome and a first view. Each file is selected or not as it
// arrives (`selected_on_arrival`): by the keys kept from the selection of the read before, else
// by the setting that picks new files on a known device. Every read has a generation one above
// the one before; starting a read cancels the running one, and a read whose generation is no
// longer current changes nothing more and sends no closing event. A read that finds the device
// locked or gone starts the re-probe of the device flow; a locked one also moves the flow from
// "ready" to "locked" with the locked message for its kind of phone. Whether the device is
// still plugged in tells a lost connection from one that stopped answering, and an unexplained
// failure from an unplug (`explained_by_presence`). Any other failure (a listing the device
// refused, a device that stopped answering) moves the flow from "ready" to "error" with the
// failure's message, so the user never takes a partial list for the whole device. The
// closing event also counts the files left out of the list: names that cannot be used as given
// (`invalidNames`) and objects the device would not describe (`unreadable`).
//
// Threads: `start_catalog_read` may be called from any thread (a command, the open thread, a
// download job); it takes the device state, history, settings, catalogue and thumbnail locks
// one at a time. The read thread holds the session slot lock for its whole listing and takes
// the catalogue lock briefly inside it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"
#include "qvx-core/history.hpp"
#include "qvx-device/provider.hpp"

namespace qvx::shell {

// Progress goes out once this many more files arrived, or once this long has passed since the
// last progress.
inline constexpr std::size_t kCatalogBatchRows = 200;
inline constexpr std::chrono::milliseconds kCatalogFlushInterval{250};
// Neither the device nor its library heard for this long gives the stall warning; the watch
// looks once per second.
inline constexpr std::chrono::milliseconds kCatalogStallAfter{60000};
inline constexpr std::chrono::seconds kCatalogStallTick{1};

// The end of one read, for whoever waits for it: set once the read has recorded its outcome
// and sent its closing event (or ended without one, having been replaced).
class CatalogReadEnd {
  public:
    void mark_ended();
    void wait() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool ended_ = false;
};

// What one read works with, fixed when it starts.
struct CatalogRead {
    device::DeviceInfo device;
    std::optional<DeviceHistory> history;
    device::CancelFlag cancel;
    std::uint64_t generation = 0;
    KindSet listable = 0;
    bool auto_select_new = false;  // the view's `autoSelectNew` when the read started
    std::shared_ptr<CatalogReadEnd> end = std::make_shared<CatalogReadEnd>();
};

// While the device's library lists a big folder in one call, nothing is listed for minutes:
// the page is told every second that the read goes on, how long it has run and when the device
// or its library was last heard.
inline constexpr std::chrono::milliseconds kCatalogAliveInterval{1000};

// What the read and its watch share. Times are milliseconds since the read's start.
struct CatalogReadSigns {
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> listed_ms{0};        // a file or folder last listed (or the start)
    std::atomic<std::uint64_t> device_ms{kNever};   // the device last heard answering
    std::atomic<std::uint64_t> library_ms{kNever};  // its library last seen working here
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> folders{0};
    // Progress events go out one at a time, and none once the read is done, so the closing
    // event is the last.
    std::mutex gate;
    std::uint64_t sent_ms = 0;  // the last progress event, under `gate`
    bool done = false;          // under `gate`
};

// What the read keeps between listing events.
struct CatalogReadProgress {
    FlowClock::time_point started;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t files_at_flush = 0;  // `files` when progress last went out
    FlowClock::time_point last_flush;
    std::shared_ptr<CatalogReadSigns> signs = std::make_shared<CatalogReadSigns>();
    // A folder was announced and its first file has not come yet: the device's library has just
    // listed it (and may have let go of that listing).
    bool folder_listed = false;
    std::optional<FlowClock::time_point> last_release;  // of freed memory, see on_listed_item
};

// Freed memory is given back to the system at most this often while a read runs.
inline constexpr std::chrono::seconds kCatalogReleaseInterval{1};

// Resets the catalogue for a new generation and starts its read; nothing without a current
// device. Never fails. Returns the read's end, or null when no read started.
std::shared_ptr<const CatalogReadEnd> start_catalog_read(const App& app);

// Starts a read as `start_catalog_read` does and waits until it has ended (at once when none
// started). What the product reads again after its own work (the end of a download) is done
// before that work reports its end, so a command the page sends on that news finds the device
// free. Call it with no lock held, never on the read's own thread.
void read_catalog_and_wait(const App& app);

// Brings a complete catalogue up to date after a download without reading the device again:
// the files in `landed` (ids of files now in the history; those deleted from the device are
// already off the list) are known from now on, the history copy is the current one, and the
// page hears of it as of a read's end, under a new generation. False, with nothing changed,
// when there is no current device or the catalogue is not complete: read it again then.
bool update_catalog_after_download(const App& app, const std::set<std::string>& landed);

// The body of the read thread.
void read_catalog(const App& app, const CatalogRead& read);

// One listing event; true asks the device to stop listing.
bool on_listed_item(const App& app, const CatalogRead& read, CatalogReadProgress& progress,
                    device::ListEvent event);

// Sends a progress event and notes when.
void emit_catalog_progress(const App& app, std::uint64_t generation, CatalogReadProgress& progress);

// The watch of one read, until it is done: a progress event each `kCatalogAliveInterval`
// without one, and the stall warning once nothing was listed and neither the device nor its
// library was heard for `kCatalogStallAfter`.
void watch_catalog_stall(const App& app, std::uint64_t generation, FlowClock::time_point started,
                         CatalogReadSigns& signs);

// Marks the read done: no progress event goes out after this returns.
void end_catalog_signs(CatalogReadSigns& signs);

}  // namespace qvx::shell
