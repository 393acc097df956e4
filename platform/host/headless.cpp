/*
 * Stands in for a desktop in memory: the application's requests are recorded, and the user's
 * clicks, folder answers and window closing are played by calls. A command goes through send to
 * the application's handler, and its reply lands in the same journal as emitted events, which
 * wait_for_event watches. One mutex guards the recorded state; callbacks are copied under it and
 * run after it is released, so they may call the host again. Texts given to set_faults make the
 * matching requests fail.
 */
#include "platform/host/headless.hpp"

namespace qvx::host {

namespace {

// Turns a fault's text into a failure that fits both Status and the bool results; `text` must hold
// a value, as each caller checks first.
template <typename T>
std::unexpected<std::string> fail(const std::optional<T>& text) {
    return std::unexpected(*text);
}

}  // namespace

HeadlessHost::HeadlessHost(bool iterate_main_context)
    : main_context_(iterate_main_context ? std::make_unique<MainContextThread>() : nullptr) {}

void HeadlessHost::set_callbacks(HostCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    callbacks_ = std::move(callbacks);
}

Status HeadlessHost::emit(std::string_view event, const Json& payload) {
    std::function<void(std::string_view, const Json&)> listener;
    {
        std::lock_guard lock(mutex_);
        // A fault leaves no trace in the journal, wakes nobody and skips the listener.
        if (faults_.emit)
            return fail(faults_.emit);
        journal_.push_back(Message{Message::Kind::event, std::string(event), payload, true});
        changed_.notify_all();
        listener = on_event_;
    }
    // Waiters are woken before the listener runs, so wait_for_event can return while the listener
    // is still at work.
    if (listener)
        listener(event, payload);
    return {};
}

void HeadlessHost::on_event(std::function<void(std::string_view, const Json&)> listener) {
    std::lock_guard lock(mutex_);
    on_event_ = std::move(listener);
}

bool HeadlessHost::main_window_exists() {
    std::lock_guard lock(mutex_);
    return window_.exists;
}

Status HeadlessHost::window_request(WindowRequest request) {
    std::lock_guard lock(mutex_);
    // Recorded before the checks, so window_requests also shows requests that failed.
    window_requests_.push_back(request);
    if (!window_.exists)
        return std::unexpected(std::string("the window does not exist"));
    if (faults_.window)
        return fail(faults_.window);
    switch (request) {
        case WindowRequest::unminimize:
            window_.minimized = false;
            break;
        case WindowRequest::show:
            window_.visible = true;
            break;
        case WindowRequest::focus:
            // Focus takes only on a window that is shown and not minimised; otherwise the request
            // succeeds but leaves it unfocused. Bringing back a hidden, minimised window therefore
            // needs unminimize and show before focus.
            window_.focused = window_.visible && !window_.minimized;
            break;
        case WindowRequest::hide:
            window_.visible = false;
            window_.focused = false;
            break;
    }
    return {};
}

std::expected<bool, std::string> HeadlessHost::window_query(WindowQuery query) {
    std::lock_guard lock(mutex_);
    if (!window_.exists)
        return std::unexpected(std::string("the window does not exist"));
    if (faults_.window)
        return fail(faults_.window);
    return query == WindowQuery::visible ? window_.visible : window_.focused;
}

Status HeadlessHost::create_tray(const TraySpec& spec) {
    std::lock_guard lock(mutex_);
    if (faults_.tray)
        return fail(faults_.tray);
    tray_ = spec;
    return {};
}

Status HeadlessHost::notify(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    if (faults_.notify)
        return fail(faults_.notify);
    notifications_.emplace_back(std::string(title), std::string(body));
    return {};
}

std::optional<std::string> HeadlessHost::pick_folder(const FolderDialog& dialog) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog);
    // Answers are taken in the order script_dialog_answer queued them; with none left the dialog
    // counts as cancelled instead of waiting for one.
    if (dialog_answers_.empty())
        return std::nullopt;
    auto answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return answer;
}

Status HeadlessHost::open_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (faults_.opener)
        return fail(faults_.opener);
    opened_.emplace_back("open", path);
    return {};
}

Status HeadlessHost::reveal_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (faults_.opener)
        return fail(faults_.opener);
    opened_.emplace_back("reveal", path);
    return {};
}

std::expected<bool, std::string> HeadlessHost::autostart_is_enabled() {
    std::lock_guard lock(mutex_);
    if (faults_.autostart_query)
        return fail(faults_.autostart_query);
    return autostart_;
}

Status HeadlessHost::autostart_enable() {
    std::lock_guard lock(mutex_);
    // Unlike opened paths, the attempt is recorded even if the fault below makes it fail; the
    // state itself then stays as it was.
    autostart_changes_.emplace_back("enable");
    if (faults_.autostart_change)
        return fail(faults_.autostart_change);
    autostart_ = true;
    return {};
}

Status HeadlessHost::autostart_disable() {
    std::lock_guard lock(mutex_);
    autostart_changes_.emplace_back("disable");
    if (faults_.autostart_change)
        return fail(faults_.autostart_change);
    autostart_ = false;
    return {};
}

// Only records the code; the process goes on, and the caller gets control back.
void HeadlessHost::exit(int code) {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
}

void HeadlessHost::restart() {
    std::lock_guard lock(mutex_);
    ++restarts_;
}

// Gives the request a reply that fulfils the returned future. The reply shares ownership of the
// promise, so an answer may come after send has returned; it also uses `this`, so the host must
// outlive it.
std::future<Answer> HeadlessHost::send(CommandRequest request) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const std::string name = request.name;
    request.reply = Reply(
        [this, promise, name](Answer answer) {
            {
                // The journal entry is made before the promise is fulfilled, so whoever sees the
                // future ready also finds the reply in the journal.
                std::lock_guard lock(mutex_);
                journal_.push_back(Message{Message::Kind::reply, name, answer.value, answer.ok});
                changed_.notify_all();
            }
            promise->set_value(std::move(answer));
        },
        name);
    CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = callbacks_.on_command;
    }
    // Called without the lock: a handler that answers at once enters the reply above, which takes
    // the mutex itself.
    serve_command(handler, std::move(request));
    return future;
}

// A timeout looks like a failed command with a fixed text. The future stays usable then, and a
// late answer still reaches the journal; after a real answer, get has emptied it.
Answer HeadlessHost::wait_answer(std::future<Answer>& future, std::chrono::seconds limit) {
    if (future.wait_for(limit) != std::future_status::ready)
        return Answer{false, Json("the headless host got no answer")};
    return future.get();
}

Answer HeadlessHost::invoke(std::string name, Json arguments, std::chrono::seconds limit) {
    CommandRequest request;
    request.name = std::move(name);
    request.arguments = std::move(arguments);
    auto future = send(std::move(request));
    return wait_answer(future, limit);
}

Answer HeadlessHost::invoke_bytes(std::string name) {
    CommandRequest request;
    request.name = std::move(name);
    // Only the flag marks a binary payload; the bytes themselves are not part of the call.
    request.arguments = Json();
    request.bytes_payload = true;
    auto future = send(std::move(request));
    return wait_answer(future, std::chrono::seconds(60));
}

std::future<Answer> HeadlessHost::invoke_async(std::string name, Json arguments) {
    CommandRequest request;
    request.name = std::move(name);
    request.arguments = std::move(arguments);
    return send(std::move(request));
}

// Counts over the whole journal, including events emitted before the call: with one already there,
// a count of 2 waits for just one more, and a count of 0 is met at once. Gives false if the limit
// passes first.
bool HeadlessHost::wait_for_event(std::string_view event, std::size_t count,
                                  std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        std::size_t seen = 0;
        for (const auto& m : journal_)
            if (m.kind == Message::Kind::event && m.name == event)
                ++seen;
        return seen >= count;
    });
}

// The id is not looked up in the stored tray, so it reaches the callback even without a matching
// menu item.
void HeadlessHost::click_tray_item(std::string_view id) {
    std::function<void(std::string_view)> cb;
    {
        std::lock_guard lock(mutex_);
        cb = callbacks_.on_tray_menu;
    }
    if (cb)
        cb(id);
}

void HeadlessHost::click_tray_icon(TrayIconEvent event) {
    std::function<void(TrayIconEvent)> cb;
    {
        std::lock_guard lock(mutex_);
        cb = callbacks_.on_tray_icon;
    }
    if (cb)
        cb(event);
}

void HeadlessHost::click_notification(std::string_view action) {
    std::function<void(std::string_view)> cb;
    {
        std::lock_guard lock(mutex_);
        cb = callbacks_.on_notification_action;
    }
    if (cb)
        cb(action);
}

bool HeadlessHost::request_close() {
    std::function<bool()> cb;
    {
        std::lock_guard lock(mutex_);
        cb = callbacks_.on_close_requested;
    }
    // A callback that returns true keeps the window; without one it closes, and later window
    // requests and queries fail until set_window brings it back.
    const bool kept = cb ? cb() : false;
    if (!kept) {
        std::lock_guard lock(mutex_);
        window_.exists = false;
        window_.visible = false;
        window_.focused = false;
    }
    return kept;
}

std::vector<HeadlessHost::Message> HeadlessHost::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

// An empty name selects events of every name; replies are left out in either case.
std::vector<HeadlessHost::Message> HeadlessHost::events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Message> out;
    for (const auto& m : journal_)
        if (m.kind == Message::Kind::event && (name.empty() || m.name == name))
            out.push_back(m);
    return out;
}

HeadlessHost::WindowState HeadlessHost::window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

std::vector<WindowRequest> HeadlessHost::window_requests() const {
    std::lock_guard lock(mutex_);
    return window_requests_;
}

std::optional<TraySpec> HeadlessHost::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::vector<std::pair<std::string, std::string>> HeadlessHost::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<FolderDialog> HeadlessHost::dialogs_shown() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

std::vector<std::pair<std::string, std::string>> HeadlessHost::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool HeadlessHost::autostart_enabled() const {
    std::lock_guard lock(mutex_);
    return autostart_;
}

std::vector<std::string> HeadlessHost::autostart_changes() const {
    std::lock_guard lock(mutex_);
    return autostart_changes_;
}

std::vector<int> HeadlessHost::exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
}

int HeadlessHost::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

void HeadlessHost::set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

void HeadlessHost::set_window(WindowState state) {
    std::lock_guard lock(mutex_);
    // Taken as given: the combination is not checked, so even a hidden window can be set focused.
    window_ = state;
}

void HeadlessHost::set_autostart(bool enabled) {
    std::lock_guard lock(mutex_);
    // Sets the state directly, without an entry in autostart_changes.
    autostart_ = enabled;
}

// An empty optional scripts a cancelled dialog; each answer serves one pick_folder call.
void HeadlessHost::script_dialog_answer(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(answer));
}

}  // namespace qvx::host
