/*
 * Ranks and orders folder names for a listing, decides which folders it enters and joins relative
 * paths. Both ranking functions lower-case with the Unicode helper and then use one shared table,
 * so they cannot disagree on a name's rank. The descent rule uses the ASCII comparison instead.
 */
#include "qvx-device/folder_order.hpp"

#include "qvx-core/unicode.hpp"

namespace qvx::device {
namespace {

int rank_of_lower(std::string_view lower) {
    // The position in this table is the rank. The loop bound and the fallback rank 8 must both
    // follow its length.
    static constexpr std::string_view ranked[] = {"dcim",      "pictures", "movies",     "download",
                                                  "documents", "music",    "recordings", "android"};
    for (int i = 0; i < 8; ++i)
        if (lower == ranked[i])
            return i;
    return 8;
}

}  // namespace

int folder_rank(std::string_view name) {
    return rank_of_lower(unicode::to_lower(name));
}

bool folder_order(std::string_view a, std::string_view b) {
    const std::string la = unicode::to_lower(a);
    const std::string lb = unicode::to_lower(b);
    const int ra = rank_of_lower(la);
    const int rb = rank_of_lower(lb);
    if (ra != rb)
        return ra < rb;
    return la < lb;  // std::string compares bytes as unsigned char
}

bool ascii_iequals(std::string_view text, std::string_view word) {
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

bool should_descend(std::string_view name, std::string_view parent_path) {
    if (name.starts_with('.'))
        return false;
    // Only the whole path "android" matches, so the rule acts one level deep. Inside
    // "Android/media" the parent is a longer path, and any folder without a leading dot is
    // entered.
    if (ascii_iequals(parent_path, "android"))
        return ascii_iequals(name, "media");
    return true;
}

std::string join_path(std::string_view a, std::string_view b) {
    if (a.empty())
        return std::string(b);
    if (b.empty())
        return std::string(a);
    std::string out;
    out.reserve(a.size() + 1 + b.size());
    out.append(a);
    out.push_back('/');
    out.append(b);
    return out;
}

}  // namespace qvx::device
