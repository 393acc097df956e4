#include "app/device/catalog_read.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/device/catalog_rows.hpp"
#include "app/device/catalog_state.hpp"
#include "app/device/device_presence.hpp"
#include "app/device/device_state.hpp"
#include "app/device/device_view.hpp"
#include "app/device/flow_controller.hpp"
#include "app/shell/device_errors.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/free_memory.hpp"

namespace qvx::shell {

namespace {

// Marks the read done however its body ends, so the stall watch always stops.
struct DoneOnExit {
    CatalogReadSigns& signs;
    ~DoneOnExit() { end_catalog_signs(signs); }
};

// A sign's time for the page: null when never heard.
host::Json sign_field(std::uint64_t ms) {
    return ms == CatalogReadSigns::kNever ? host::Json(nullptr) : host::Json(ms);
}

// When the read last heard of the device or its library: a file or folder listed, the device
// answering, or its library seen working through what the device sent. The library lists a
// folder in one call, so minutes may pass with nothing listed while the phone sends thousands of
// objects or this computer files their names; only when none of these was heard is the device
// silent.
std::uint64_t last_heard_ms(const CatalogReadSigns& signs) {
    std::uint64_t last = signs.listed_ms.load();
    for (const std::uint64_t heard : {signs.device_ms.load(), signs.library_ms.load()})
        if (heard != CatalogReadSigns::kNever)
            last = std::max(last, heard);
    return last;
}

// Sends one progress event of the read, unless it is done; `elapsed_ms` is its time.
void send_catalog_progress(const App& app, std::uint64_t generation, CatalogReadSigns& signs,
                           std::uint64_t elapsed_ms) {
    std::lock_guard gate(signs.gate);
    if (signs.done)
        return;
    signs.sent_ms = elapsed_ms;
    host::Json payload = host::Json::object();
    payload["generation"] = generation;
    payload["files"] = signs.files.load();
    payload["folders"] = signs.folders.load();
    payload["elapsedMs"] = elapsed_ms;
    // When a file or folder was last listed, and when the device answered or its library was
    // seen working (null: not yet), all in milliseconds since the start.
    payload["listedMs"] = signs.listed_ms.load();
    payload["deviceMs"] = sign_field(signs.device_ms.load());
    payload["libraryMs"] = sign_field(signs.library_ms.load());
    (void)app.host().emit("qvx://catalog-progress", payload);
}

struct Outcome {
    CatalogStatus status = CatalogStatus::complete;
    std::optional<CmdError> error;
    // Files the device showed that the list leaves out: names that cannot be used as given
    // ("..", "a/b.jpg", a name another file of the folder has too, ...), and objects the device
    // would not describe.
    std::uint64_t invalid_names = 0;
    std::uint64_t unreadable = 0;
};

// A copy of the history of the device with that history key, if it has one.
std::optional<DeviceHistory> device_history_copy(AppState& state, const std::string& key) {
    return state.history.with([&](const HistoryStore& h) -> std::optional<DeviceHistory> {
        const auto found = h.devices.find(key);
        if (found == h.devices.end())
            return std::nullopt;
        return found->second;
    });
}

// Records the end of generation `generation` and sends its closing event, unless a newer read
// has taken over.
void finish_read(const App& app, std::uint64_t generation, const Outcome& outcome) {
    AppState& state = app_state(app);
    std::optional<catalog::CatalogView> view;
    {
        auto catalog = state.catalog.lock();
        if (catalog->generation != generation)
            return;
        catalog->status = outcome.status;
        catalog->error = outcome.error;
        catalog->invalid_names = outcome.invalid_names;
        catalog->unreadable = outcome.unreadable;
        catalog->keep.reset();  // the keys served this read only
        view = catalog_view(state, *catalog, std::nullopt, std::nullopt);
    }
    if (outcome.error)
        state.activity.error("leitura do aparelho interrompida: " + outcome.error->message);
    host::Json payload = host::Json::object();
    payload["generation"] = generation;
    write_catalog_status_field(payload, outcome.status);
    write_error_field(payload, outcome.error);
    payload["view"] = catalog::serialize_catalog_view(*view);
    payload["invalidNames"] = outcome.invalid_names;
    payload["unreadable"] = outcome.unreadable;
    (void)app.host().emit("qvx://catalog-done", payload);
}

}  // namespace

void CatalogReadEnd::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void CatalogReadEnd::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
}

void read_catalog_and_wait(const App& app) {
    if (auto end = start_catalog_read(app))
        end->wait();
}

bool update_catalog_after_download(const App& app, const std::set<std::string>& landed) {
    AppState& state = app_state(app);
    std::optional<std::string> key;
    state.device.with([&](const DeviceState& d) {
        if (d.current)
            key = device_history_key(*d.current);
    });
    if (!key)
        return false;
    const auto history = device_history_copy(state, *key);
    std::optional<catalog::CatalogView> view;
    host::Json payload = host::Json::object();
    {
        auto c = state.catalog.lock();
        if (c->status != CatalogStatus::complete)
            return false;
        for (const std::string& id : landed) {
            const auto at = c->index.find(id);
            if (at != c->index.end())
                c->items[at->second].known = true;
        }
        // A new generation: the page takes the list afresh, as after a read.
        ++c->generation;
        c->history = history;
        c->pending_keep.reset();
        c->keep.reset();
        c->order.valid = false;
        c->stalled = false;
        view = catalog_view(state, *c, std::nullopt, std::nullopt);
        payload["generation"] = c->generation;
        write_catalog_status_field(payload, c->status);
        write_error_field(payload, c->error);
        payload["invalidNames"] = c->invalid_names;
        payload["unreadable"] = c->unreadable;
    }
    payload["view"] = catalog::serialize_catalog_view(*view);
    (void)app.host().emit("qvx://catalog-done", payload);
    return true;
}

std::shared_ptr<const CatalogReadEnd> start_catalog_read(const App& app) {
    AppState& state = app_state(app);
    std::optional<device::DeviceInfo> device;
    bool only_camera_roll = false;
    state.device.with([&](const DeviceState& d) {
        if (!d.current)
            return;
        device = clone_device_info(*d.current);
        only_camera_roll = d.capabilities && d.capabilities->exposesOnlyCameraRoll;
    });
    if (!device)
        return nullptr;

    CatalogRead read;
    read.history = device_history_copy(state, device_history_key(*device));
    const Settings settings = settings_snapshot(state);
    read.listable = listable_set(settings.show_other_device_files);
    // As the view reports it: new files are picked on their own only on a device known from
    // downloads before.
    read.auto_select_new =
        read.history && !read.history->files.empty() && settings.auto_select_new_on_known_device;
    read.cancel = device::make_cancel_flag();
    read.device = std::move(*device);

    CatalogState old;
    state.catalog.with([&](CatalogState& c) {
        c.cancel->store(true);
        old = std::move(c);
        c = CatalogState{};
        c.history = read.history;
        c.cancel = read.cancel;
        c.generation = old.generation + 1;
        c.only_camera_roll = only_camera_roll;
        c.list_kinds = old.list_kinds;
        c.keep = std::move(old.pending_keep);
        read.generation = c.generation;
    });
    old = CatalogState{};  // the old items go here, outside the lock

    state.thumbnails.with([](ThumbCache& cache) { cache = ThumbCache{}; });

    auto started =
        app.device_runtime().start("catalog-read", [&app, read] { read_catalog(app, read); });
    if (!started) {
        finish_read(app, read.generation,
                    {CatalogStatus::interrupted,
                     io_cmd_error_text("não foi possível iniciar a leitura: " + started.error())});
        read.end->mark_ended();
    }
    return read.end;
}

void read_catalog(const App& app, const CatalogRead& read) {
    // Whoever waits for this read is woken however its body ends.
    struct EndOnExit {
        const std::shared_ptr<CatalogReadEnd>& end;
        ~EndOnExit() { end->mark_ended(); }
    } end_on_exit{read.end};
    AppState& state = app_state(app);
    FlowClock& clock = app.device_runtime().clock();
    CatalogReadProgress progress;
    progress.started = clock.now();
    progress.last_flush = progress.started;
    {
        const auto started = progress.started;
        auto signs = progress.signs;
        (void)app.device_runtime().start("stall-watch",
                                         [&app, generation = read.generation, started, signs] {
                                             watch_catalog_stall(app, generation, started, *signs);
                                         });
    }

    std::expected<device::ListSummary, CmdError> listed = std::unexpected(no_session_error());
    std::optional<device::DeviceError> failure;  // the listing's own failure
    std::uint64_t session_number = 0;
    {
        DoneOnExit mark{*progress.signs};
        std::lock_guard slot(state.session.mutex);
        if (state.session.session) {
            session_number = state.session.number;
            auto result =
                state.session.session->list_items(read.cancel, [&](device::ListEvent event) {
                    return on_listed_item(app, read, progress, std::move(event));
                });
            emit_catalog_progress(app, read.generation, progress);
            if (result)
                listed = *result;
            else
                failure = std::move(result.error());
        }
    }

    bool timed_out = false;
    if (failure) {
        // The user's message leaves a library's own text out; the log keeps it.
        if (!failure->message.empty())
            diagnostic_logger(kDeviceTarget)
                ->warn("leitura do aparelho falhou: {}", failure->text());
        // A lost connection of a phone still plugged in is one that stopped answering, and a
        // failure the library could not explain of a phone no longer plugged in is the unplug,
        // as for a download.
        if (presence_explains(failure->kind)) {
            const auto kind =
                explained_by_presence(failure->kind, device_presence(app, read.device.id));
            if (kind != failure->kind)
                failure = device::DeviceError::of(kind);
        }
        timed_out = failure->kind == device::DeviceErrorKind::Timeout;
        listed = std::unexpected(device_error_payload(*failure, read.device.kind));
    }
    const auto is_current = [&] {
        return state.catalog.with(
            [&](const CatalogState& c) { return c.generation == read.generation; });
    };

    Outcome outcome;
    if (listed) {
        outcome.status = listed->stopped || read.cancel->load() ? CatalogStatus::cancelled
                                                                : CatalogStatus::complete;
        // A phone that would not list its storages one by one showed what the library could
        // reach of it, which may leave a storage out: the list says it may be incomplete
        // rather than pass for the whole phone. Its files are there to download all the same.
        if (outcome.status == CatalogStatus::complete && listed->incomplete) {
            outcome.status = CatalogStatus::interrupted;
            state.activity.info(fmt::format(
                "{}: o aparelho não listou seus armazenamentos um a um; a lista pode estar "
                "incompleta",
                read.device.name));
        }
        outcome.invalid_names = listed->invalidNames;
        outcome.unreadable = listed->skipped;
        if (outcome.invalid_names > 0 || outcome.unreadable > 0)
            state.activity.info(fmt::format(
                "{}: {} arquivo(s) com nome inutilizável e {} ilegível(is) ficaram fora da lista",
                read.device.name, outcome.invalid_names, outcome.unreadable));
    } else if ((listed.error().code == "deviceLocked" ||
                listed.error().code == "deviceDisconnected") &&
               state.provider) {
        // A phone that opens but refuses its listing is locked, or an iPhone that has not
        // trusted this computer yet: the user must act on the phone, so the flow says so
        // instead of showing an empty list. The re-probe picks it up once it answers.
        const bool locked =
            listed.error().code == "deviceLocked" && state.catalog.with([&](const CatalogState& c) {
                return c.generation == read.generation;
            });
        bool shown_locked = false;
        const std::uint64_t token = state.device.with([&](DeviceState& d) {
            if (locked && d.phase == DevicePhase::ready && d.current &&
                d.current->id == read.device.id) {
                d.phase = DevicePhase::locked;
                d.error = listed.error();
                d.capabilities.reset();
                shown_locked = true;
            }
            return d.flow_token;
        });
        if (shown_locked)
            emit_device_state(app);
        auto provider = state.provider;
        auto device = read.device;
        (void)app.device_runtime().start(
            "reprobe", [&app, device, provider, token, session_number] {
                reprobe_locked_device(app, device, provider, token, session_number);
            });
        outcome.status = CatalogStatus::interrupted;
        state.activity.info(fmt::format(
            "{}: sem acesso aos arquivos ainda; nova tentativa automática", read.device.name));
    } else if (listed.error().code == "cancelled") {
        outcome.status = CatalogStatus::cancelled;
    } else {
        outcome.status = CatalogStatus::interrupted;
        outcome.error = listed.error();
        // A listing the device refused, or a device that stopped answering, is no list to show
        // as if it were whole: the flow shows the failure with its way to try again.
        if (listed.error().code != "noSession" && is_current() &&
            show_device_failure(app, read.device.id, listed.error()) && timed_out)
            state.activity.error("o aparelho parou de responder: " + read.device.name);
    }
    finish_read(app, read.generation, outcome);
    // The listing's transient memory (names, ids) was spread over the device's threads; what
    // the catalogue keeps is far less than their sum.
    mem::release_free_memory();
    if (timed_out)
        end_stuck_session(app, session_number);
}

bool on_listed_item(const App& app, const CatalogRead& read, CatalogReadProgress& progress,
                    device::ListEvent event) {
    AppState& state = app_state(app);
    FlowClock& clock = app.device_runtime().clock();
    CatalogReadSigns& signs = *progress.signs;
    const std::uint64_t at_ms = whole_millis_between(progress.started, clock.now());

    if (const auto* activity = std::get_if<device::ListActivity>(&event)) {
        // Alive, but nothing listed: the page hears of it with the next progress.
        (activity->source == device::ListActivity::Source::device ? signs.device_ms
                                                                  : signs.library_ms)
            .store(at_ms);
        return false;
    }
    signs.listed_ms.store(at_ms);
    if (std::holds_alternative<device::FolderEvent>(event)) {
        ++progress.folders;
        signs.folders.store(progress.folders);
        progress.folder_listed = true;
        const std::uint64_t folders = progress.folders;
        state.catalog.with([&](CatalogState& c) { c.folders = folders; });
    } else {
        if (progress.folder_listed) {
            // The device's library lists a whole folder at once, a few hundred bytes a file, on
            // the device's thread, and lets go of that listing once this side has what it
            // needs of it; the catalogue grows on this thread, whose allocator cannot reuse that
            // memory. Given back before the folder's files are stored, a folder of twenty
            // thousand photos costs the process its listing or its catalogue, not both.
            progress.folder_listed = false;
            const auto now = clock.now();
            if (!progress.last_release || now - *progress.last_release >= kCatalogReleaseInterval) {
                mem::release_free_memory();
                progress.last_release = now;
            }
        }
        CatalogEntry entry;
        entry.item = std::move(std::get<device::DeviceItem>(event));
        entry.category = category_of_name(entry.item.name);
        entry.kind = file_kind(entry.item.name, entry.category);
        entry.known = read.history && read.history->files.contains(
                                          history_file_key(entry.item.name, entry.item.size));

        bool stale = false;
        state.catalog.with([&](CatalogState& c) {
            if (c.generation != read.generation) {
                stale = true;
                return;
            }
            const bool selected =
                selected_on_arrival(c, entry, read.listable, read.auto_select_new);
            append_catalog_entry(c, std::move(entry), selected);
        });
        if (stale)
            return true;
        ++progress.files;
        signs.files.store(progress.files);
    }

    const auto now = clock.now();
    if (progress.files - progress.files_at_flush >= kCatalogBatchRows ||
        now - progress.last_flush >= kCatalogFlushInterval)
        emit_catalog_progress(app, read.generation, progress);
    return false;
}

void emit_catalog_progress(const App& app, std::uint64_t generation,
                           CatalogReadProgress& progress) {
    FlowClock& clock = app.device_runtime().clock();
    progress.files_at_flush = progress.files;
    progress.last_flush = clock.now();
    send_catalog_progress(app, generation, *progress.signs,
                          whole_millis_between(progress.started, progress.last_flush));
}

void end_catalog_signs(CatalogReadSigns& signs) {
    std::lock_guard gate(signs.gate);
    signs.done = true;
}

void watch_catalog_stall(const App& app, std::uint64_t generation, FlowClock::time_point started,
                         CatalogReadSigns& signs) {
    FlowClock& clock = app.device_runtime().clock();
    const auto is_done = [&signs] {
        std::lock_guard gate(signs.gate);
        return signs.done;
    };
    while (!is_done()) {
        if (!clock.sleep_for(kCatalogStallTick))
            return;
        const std::uint64_t elapsed = whole_millis_between(started, clock.now());
        const bool reading = app_state(app).catalog.with([&](const CatalogState& c) {
            return c.generation == generation && c.status == CatalogStatus::reading;
        });
        if (!reading)
            continue;
        const std::uint64_t sent = [&signs] {
            std::lock_guard gate(signs.gate);
            return signs.sent_ms;
        }();
        if (elapsed >= sent + static_cast<std::uint64_t>(kCatalogAliveInterval.count()))
            send_catalog_progress(app, generation, signs, elapsed);
        const std::uint64_t last = last_heard_ms(signs);
        const std::uint64_t idle = elapsed > last ? elapsed - last : 0;
        if (idle < static_cast<std::uint64_t>(kCatalogStallAfter.count()))
            continue;
        bool warn = false;
        app_state(app).catalog.with([&](CatalogState& c) {
            if (c.generation == generation && c.status == CatalogStatus::reading && !c.stalled) {
                c.stalled = true;
                warn = true;
            }
        });
        if (!warn)
            continue;
        host::Json payload = host::Json::object();
        payload["generation"] = generation;
        (void)app.host().emit("qvx://catalog-stalled", payload);
    }
}

}  // namespace qvx::shell
