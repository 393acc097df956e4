/*
 * Orders folder names and download-history devices for display and writes the results as JSON.
 * natural_order cuts both names into runs with split_runs and compares them pair by pair;
 * build_folder_tree sorts each level with it and calls itself for the sub-folders, handing down
 * the path built so far. list_known_devices filters the history and sorts it with a comparator of
 * its own. Runs are views into the text they came from, so that text must outlive them.
 */
#include "qvx-core/device_folders.hpp"

#include "qvx-core/rfc3339.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// Looks at ASCII only and ignores the locale, so the bytes of other scripts' digits count as text.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::strong_ordering as_ordering(int c) {
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Compares by value without converting to an integer, so a run of any length cannot overflow. Once
// leading zeros are gone the longer run is the larger number, and at equal length byte order is
// numeric order: "099" becomes "99" and sorts before "100".
std::strong_ordering compare_digit_runs(std::string_view a, std::string_view b) {
    // A run of zeros only makes the search return npos; min turns that into the full length, which
    // remove_prefix requires. The run becomes empty, so "0" equals "000" and sorts before any
    // other number.
    const std::size_t za = std::min(a.find_first_not_of('0'), a.size());
    const std::size_t zb = std::min(b.find_first_not_of('0'), b.size());
    a.remove_prefix(za);
    b.remove_prefix(zb);
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return as_ordering(a.compare(b));
}

}  // namespace

std::vector<NameRun> split_runs(std::string_view text) {
    std::vector<NameRun> runs;
    std::size_t start = 0;
    // `i` goes one past the last character so that the final run is closed too, and the size test
    // comes first so that text[i] is not read there. "IMG_0042.jpg" is cut at 4, 8 and 12.
    for (std::size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || is_digit(text[i]) != is_digit(text[start])) {
            runs.push_back(NameRun{is_digit(text[start]), text.substr(start, i - start)});
            start = i;
        }
    }
    return runs;
}

std::strong_ordering natural_order(std::string_view a, std::string_view b) {
    const std::vector<NameRun> ra = split_runs(a);
    const std::vector<NameRun> rb = split_runs(b);
    const std::size_t common = std::min(ra.size(), rb.size());
    for (std::size_t i = 0; i < common; ++i) {
        const NameRun& x = ra[i];
        const NameRun& y = rb[i];
        std::strong_ordering c = std::strong_ordering::equal;
        if (x.digits && y.digits)
            c = compare_digit_runs(x.text, y.text);
        else if (x.digits != y.digits)
            c = x.digits ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            c = as_ordering(unicode::to_lower(x.text).compare(unicode::to_lower(y.text)));
        if (c != 0)
            return c;
    }
    if (ra.size() != rb.size())
        return ra.size() <=> rb.size();
    // Reached when the runs tie, as for "a01" and "a1"; the bytes then put "a01" first.
    return as_ordering(a.compare(b));
}

std::vector<FolderTreeNode> build_folder_tree(const FolderMap& map, std::string_view parent) {
    // Pointers are sorted so that no sub-tree is copied. They stay valid because the map is not
    // changed here.
    std::vector<const FolderMap::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& item : map)
        entries.push_back(&item);
    // Map keys are distinct and natural_order calls only identical texts equal, so the result does
    // not depend on how std::sort treats ties.
    std::sort(entries.begin(), entries.end(),
              [](const auto* x, const auto* y) { return natural_order(x->first, y->first) < 0; });
    std::vector<FolderTreeNode> nodes;
    nodes.reserve(entries.size());
    for (const auto* item : entries) {
        FolderTreeNode node;
        node.name = item->first;
        node.path = parent.empty() ? item->first : std::string(parent) + "/" + item->first;
        node.file_count = item->second.file_count;
        node.bytes = item->second.bytes;
        // The recursion goes as deep as the folders nest. It receives a view of node.path, so the
        // path must be set before this call.
        std::vector<FolderTreeNode> children = build_folder_tree(item->second.children, node.path);
        if (!children.empty())
            node.children = std::move(children);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::vector<KnownDevice> list_known_devices(const HistoryStore& store) {
    std::vector<KnownDevice> rows;
    for (const auto& [key, device] : store.devices) {
        // A last download alone does not keep a device in the list.
        if (!device.name && device.files.empty())
            continue;
        rows.push_back(KnownDevice{key, device.name, device.files.size(), device.last_download});
    }
    std::sort(rows.begin(), rows.end(), [](const KnownDevice& x, const KnownDevice& y) {
        // After this test either both devices have a date or neither has, so checking x alone is
        // enough below.
        if (x.last_download.has_value() != y.last_download.has_value())
            return x.last_download.has_value();
        if (x.last_download && *x.last_download != *y.last_download)
            return *x.last_download > *y.last_download;
        const std::string_view xn = x.name ? std::string_view(*x.name) : std::string_view();
        const std::string_view yn = y.name ? std::string_view(*y.name) : std::string_view();
        if (xn != yn)
            return xn < yn;
        // Keys are unique in the history, so this last step leaves no ties.
        return x.key < y.key;
    });
    return rows;
}

void to_json(nlohmann::ordered_json& j, const FolderTreeNode& node) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    j = nlohmann::ordered_json::object();
    j["path"] = node.path;
    j["name"] = node.name;
    j["fileCount"] = node.file_count;
    j["bytes"] = node.bytes;
    // Converting the vector calls this function again for each child.
    j["children"] = node.children ? nlohmann::ordered_json(*node.children) : nullptr;
}

void to_json(nlohmann::ordered_json& j, const KnownDevice& device) {
    j = nlohmann::ordered_json::object();
    j["key"] = device.key;
    j["name"] = device.name ? nlohmann::ordered_json(*device.name) : nullptr;
    j["fileCount"] = device.file_count;
    j["lastDownload"] = device.last_download
                            ? nlohmann::ordered_json(format_rfc3339_utc(*device.last_download))
                            : nullptr;
}

}  // namespace qvx
