/*
 * Answers two queries from the drive session kept in the app state: one turns its items into JSON,
 * the other turns them into listing entries that the catalogue code summarises. Both build their
 * whole result inside the `external.with` callback and reply only after it returns, so what they
 * send must be owned by them and not point into the session.
 */
#include "app/external/session_queries.hpp"

#include <utility>

#include "app/shell/args.hpp"
#include "app/shell/reply.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

KindSet allowed_kinds(bool show_other) {
    return show_other ? kind_bits::all : static_cast<KindSet>(kind_bits::all & ~kind_bits::other);
}

bool show_other_files(shell::AppState& state) {
    return state.settings.snapshot().show_other_device_files;
}

}  // namespace

catalog::CatalogView external_view(const ExternalSession& session,
                                   const std::optional<std::vector<FileKind>>& kinds,
                                   const std::optional<std::string>& folder, bool show_other) {
    std::vector<catalog::ListingEntry> entries;
    entries.reserve(session.items.size());
    for (const ExternalItem& item : session.items) {
        catalog::ListingEntry e;
        e.size = item.size;
        // The extension is cut from the id after the dot and lowered, so "x.DAT" and "y.dat" both
        // count as "dat". Without an extension the field stays empty.
        if (const auto dot = find_extension(item.id))
            e.extension = unicode::to_lower(std::string_view(item.id).substr(*dot + 1));
        e.folder = std::string(item_folder(item.id));
        e.category = item.category;
        e.kind = item.kind;
        entries.push_back(std::move(e));
    }
    catalog::CatalogView view;
    // An empty folder text means no filter, the same as no folder at all.
    const std::optional<std::string> folder_filter =
        folder && !folder->empty() ? folder : std::nullopt;
    view.summary =
        catalog::summarize_listing(entries, kinds, folder_filter, allowed_kinds(show_other));
    // Counts the whole session, whatever the kinds, the folder or `show_other` leave out of the
    // summary.
    view.total = session.items.size();
    view.reading = session.reading;
    view.status = session.reading ? shell::CatalogStatus::reading : shell::CatalogStatus::complete;
    return view;
}

void qvx_external_items(const shell::App& app, host::CommandRequest request) {
    shell::AppState& state = app.state();
    const bool show_other = show_other_files(state);
    host::Json items = host::Json::array();
    std::string source;
    // The result tells a missing session from an empty one: a session without items still
    // resolves, with an empty list, while no session answers the no-scan error.
    const bool found = state.external.with([&](const std::optional<ExternalSession>& session) {
        if (!session)
            return false;
        source = session->source;
        for (const ExternalItem& item : session->items)
            items.push_back(external_item_json(item, show_other));
        return true;
    });
    if (!found) {
        shell::respond_error(request.reply, shell::no_scan_error());
        return;
    }
    host::Json out = host::Json::object();
    out["source"] = std::move(source);
    out["items"] = std::move(items);
    request.reply.resolve(std::move(out));
}

void qvx_external_view(const shell::App& app, host::CommandRequest request) {
    // Two layers: the outer one fails on a malformed value, the inner one is empty when the
    // argument is not given. Both arguments are checked before the session is looked at, so a bad
    // one is reported even when there has been no scan.
    auto kinds = shell::optional_arg<std::vector<FileKind>>(request, "kinds");
    if (!kinds) {
        shell::reject_argument(request.reply, kinds.error());
        return;
    }
    auto folder = shell::optional_arg<std::string>(request, "folder");
    if (!folder) {
        shell::reject_argument(request.reply, folder.error());
        return;
    }
    shell::AppState& state = app.state();
    const bool show_other = show_other_files(state);
    std::optional<catalog::CatalogView> view =
        state.external.with([&](const std::optional<ExternalSession>& session) {
            return session ? std::optional(external_view(*session, *kinds, *folder, show_other))
                           : std::nullopt;
        });
    if (!view) {
        shell::respond_error(request.reply, shell::no_scan_error());
        return;
    }
    catalog::respond_catalog_view(request.reply, *view);
}

}  // namespace qvx::external
