/*
 * Answers the interface's review commands from the stored rename session: the report with its
 * counts, the rows of one category, ticking by name or by category, and an example for a typed
 * prefix. The commands on the session decode their arguments first, then take the rename lock and
 * keep it until the reply is given. Both ticking commands drop the stored plan and answer with the
 * full report, so the interface gets new counts without asking again. A missing session and a
 * session without a scan give the same error.
 */
#include "app/rename/review.hpp"

#include <unordered_map>

#include "app/shell/language.hpp"
#include "app/shell/reply.hpp"
#include "app/shell/settings_store.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

// The array holds no enum values, so a text is tied to its category by position alone: the order
// here must follow the enum's, and a new category needs its name at the matching place.
std::expected<ReviewCategory, std::string> ArgDecoder<ReviewCategory>::decode(const Json& v) {
    static constexpr std::string_view kNames[] = {"renames",         "junk",       "suffixed",
                                                  "missing",         "outOfScope", "alreadyRenamed",
                                                  "alreadyInPattern"};
    return decode_enum<ReviewCategory>(v, kNames);
}

}  // namespace qvx::shell

namespace qvx::folder_rename {

using shell::CmdError;

namespace {

// The system's path limit: a typed prefix past it fits no name.
constexpr std::size_t kMaxPrefixBytes = 4096;

// These are the categories whose names can be unchecked. The index keeps unchecked sums for the
// same three, so a change here must go together with `ReviewIndex` and `count_checked`.
bool is_selectable(ReviewCategory category) {
    return category == ReviewCategory::renames || category == ReviewCategory::junk ||
           category == ReviewCategory::suffixed;
}

// Takes the session by reference, so the caller must still hold the rename lock.
void respond_review(shell::AppState& state, const std::optional<RenameSession>& session,
                    host::Reply& reply) {
    if (!session)
        return shell::respond_error(reply, shell::no_scan_error());
    shell::respond(reply, build_review(state, *session));
}

}  // namespace

std::expected<host::Json, CmdError> build_review(shell::AppState& state,
                                                 const RenameSession& session) {
    if (!session.scan())
        return std::unexpected(shell::no_scan_error());
    // One copy of the settings serves the whole report, so its fields agree with each other even
    // if a setting changes meanwhile.
    const shell::Settings settings = shell::settings_snapshot(state);
    const ReviewIndex& index = session.review_index();
    const ScanResult& scan = *session.scan();

    host::Json review = host::Json::object();
    // A folder path on Linux can hold bytes that are not valid UTF-8, while JSON text must be; the
    // shown text may therefore differ from the real path.
    review["folder"] = unicode::lossy_utf8(session.folder);
    host::Json counts = host::Json::object();
    for (ReviewCategory category : kAllReviewCategories)
        counts[std::string(review_category_name(category))] =
            index.counts[static_cast<std::size_t>(category)];
    review["counts"] = std::move(counts);
    host::Json checked = host::Json::object();
    // Only the selectable categories appear under "checked"; for the others the number would just
    // repeat the one in "counts".
    for (ReviewCategory category :
         {ReviewCategory::renames, ReviewCategory::junk, ReviewCategory::suffixed})
        checked[std::string(review_category_name(category))] = session.count_checked(category);
    review["checked"] = std::move(checked);
    review["collisions"] = scan.collisions;
    review["conversionCandidates"] = index.conversion_candidates;
    review["heicPolicy"] = std::string(shell::enum_text(settings.heic_conversion));
    // Deleting has a meaning only after a conversion, so with the policy `keep` this is false even
    // when the stored setting is true.
    review["deleteHeicAfterConversion"] = settings.heic_conversion != shell::HeicPolicy::keep &&
                                          settings.delete_heic_after_conversion;
    review["organization"] = std::string(shell::enum_text(settings.folder_organization));
    review["applyModePreference"] = std::string(shell::enum_text(settings.apply_mode));
    review["skipStamped"] = session.skip_stamped;
    // Looks at what the scan found, not at what is ticked: unchecking every name does not make
    // this true.
    review["nothingToDo"] = scan.renames.empty() && scan.junk.empty();
    review["lang"] = shell::ui_language_tag();
    return review;
}

void qvx_review_get(const shell::App& app, host::CommandRequest request) {
    shell::AppState& state = shell::app_state(app);
    auto session = state.rename.lock();
    respond_review(state, *session, request.reply);
}

void qvx_review_list(const shell::App& app, host::CommandRequest request) {
    auto category = shell::required_arg<ReviewCategory>(request, "category");
    if (!category)
        return shell::reject_argument(request.reply, category.error());
    // The argument may be left out, which counts as false, but a value that does not decode is
    // still refused.
    auto convert = shell::optional_arg<bool>(request, "convertHeic");
    if (!convert)
        return shell::reject_argument(request.reply, convert.error());
    const bool convert_heic = convert->value_or(false);

    shell::AppState& state = shell::app_state(app);
    auto locked = state.rename.lock();
    if (!*locked || !(*locked)->scan())
        return shell::respond_error(request.reply, shell::no_scan_error());
    const RenameSession& session = **locked;
    const ScanResult& scan = *session.scan();
    const bool selectable = is_selectable(*category);
    const bool english = shell::ui_is_english();
    const std::filesystem::path base(session.folder);

    // The review list gives old names only, so the pair is looked up here instead of searching all
    // renames for every row. The keys and pointers refer into the stored scan and hold because the
    // lock is kept. If an old name occurs twice, `emplace` keeps the first pair.
    std::unordered_map<std::string_view, const RenamePair*> planned;
    if (*category == ReviewCategory::renames || *category == ReviewCategory::suffixed) {
        planned.reserve(scan.renames.size());
        for (const RenamePair& pair : scan.renames)
            planned.emplace(pair.old_name, &pair);
    }

    host::Json rows = host::Json::array();
    for (const std::string& name : review_list(scan, *category)) {
        std::string shown;
        switch (*category) {
            case ReviewCategory::renames:
            case ReviewCategory::suffixed:
                if (const auto it = planned.find(name); it != planned.end())
                    shown =
                        displayed_new_name(*it->second, convert_heic, session.already_converted);
                break;
            case ReviewCategory::junk:
                shown = live_photo_original_target(name, english);
                break;
            // The remaining categories plan no new name, so their rows carry an empty "new".
            default:
                break;
        }
        host::Json row = host::Json::object();
        row["old"] = name;
        row["new"] = std::move(shown);
        // Rows that cannot be unchecked are reported as checked, whatever the unchecked set holds.
        row["checked"] = !selectable || !session.unchecked().contains(name);
        row["selectable"] = selectable;
        row["path"] = unicode::lossy_utf8(join_relative_path(base, name).native());
        rows.push_back(std::move(row));
    }
    request.reply.resolve(std::move(rows));
}

void qvx_review_set_checked(const shell::App& app, host::CommandRequest request) {
    auto names = shell::required_arg<std::vector<std::string>>(request, "names");
    if (!names)
        return shell::reject_argument(request.reply, names.error());
    auto checked = shell::required_arg<bool>(request, "checked");
    if (!checked)
        return shell::reject_argument(request.reply, checked.error());

    shell::AppState& state = shell::app_state(app);
    auto locked = state.rename.lock();
    if (!*locked || !(*locked)->scan())
        return shell::respond_error(request.reply, shell::no_scan_error());
    RenameSession& session = **locked;
    // Names that the current scan does not offer are passed over without an error. `set_checked`
    // itself would remember such a name as unchecked, and it could then count against a scan
    // stored later.
    for (const std::string& name : *names)
        if (session.is_selectable_name(name))
            session.set_checked(name, *checked);
    // A plan prepared before this change may not match the new choices, so it is dropped, even if
    // no name in fact changed.
    session.plan.reset();
    respond_review(state, *locked, request.reply);
}

void qvx_review_set_category(const shell::App& app, host::CommandRequest request) {
    auto category = shell::required_arg<ReviewCategory>(request, "category");
    if (!category)
        return shell::reject_argument(request.reply, category.error());
    auto checked = shell::required_arg<bool>(request, "checked");
    if (!checked)
        return shell::reject_argument(request.reply, checked.error());

    shell::AppState& state = shell::app_state(app);
    auto locked = state.rename.lock();
    if (!*locked)
        return shell::respond_error(request.reply, shell::no_scan_error());
    // Tested between the two checks for a scan, so a category that cannot be ticked is reported as
    // such even when the session has no scan yet.
    if (!is_selectable(*category))
        return shell::respond_error(request.reply, shell::invalid_argument_error("category"));
    if (!(*locked)->scan())
        return shell::respond_error(request.reply, shell::no_scan_error());
    RenameSession& session = **locked;
    // Ticks belong to names, not to lists, so one category changes another. With 10 renames of
    // which 3 are suffixed, each name once, unchecking suffixed leaves 0 of 3 checked there and 7
    // of 10 under renames. A name repeated in the list does no harm, as the second call finds
    // nothing to change.
    for (const std::string& name : review_list(*session.scan(), *category))
        session.set_checked(name, *checked);
    session.plan.reset();
    respond_review(state, *locked, request.reply);
}

// Needs neither a session nor the lock, so it also answers before any folder is open.
void qvx_prefix_example(const shell::App&, host::CommandRequest request) {
    auto prefix = shell::required_arg<std::string>(request, "prefix");
    if (!prefix)
        return shell::reject_argument(request.reply, prefix.error());
    // Longer than any path, so no name could carry it: refused before the text is cleaned.
    if (prefix->size() > kMaxPrefixBytes)
        return shell::reject_argument(
            request.reply, shell::argument_error(request, "prefix", "longer than any file name"));
    static constexpr std::string_view kStamp = "20260720_143015.jpg";
    std::string sanitized = clean_prefix(*prefix);
    // Built before `sanitized` is moved into the reply below. If cleaning leaves "Trip", the
    // example is "Trip_20260720_143015.jpg"; if it leaves nothing, the underscore is dropped as
    // well.
    std::string example =
        sanitized.empty() ? std::string(kStamp) : sanitized + "_" + std::string(kStamp);
    host::Json out = host::Json::object();
    out["sanitized"] = std::move(sanitized);
    out["example"] = std::move(example);
    request.reply.resolve(std::move(out));
}

}  // namespace qvx::folder_rename
