// The order in which a person looks a file name up in a list: the collation of the interface
// language, with letter case and accents set aside at the first level ("Ábaco", "abelha",
// "ação", "Zebra") and digits read as numbers ("IMG_9" before "IMG_10"). The page orders the
// lists it keeps itself with the same rules (an Intl.Collator with `numeric` on and sensitivity
// "base" for the key, the full comparison for ties), over the same ICU, so a phone's list and a
// drive's list put the same names in the same order.
//
// A NameCollation is immutable once built; its comparisons may run on any number of threads at
// once.
#pragma once

#include <compare>
#include <string>
#include <string_view>

struct UCollator;

namespace qvx {

class NameCollation {
  public:
    // The rules of `locale_tag` ("pt-BR", "en"); a tag ICU does not know gets the common rules
    // that every language starts from.
    explicit NameCollation(const std::string& locale_tag);
    ~NameCollation();
    NameCollation(const NameCollation&) = delete;
    NameCollation& operator=(const NameCollation&) = delete;

    // The sort key of a name: "abelha", "Abelha" and "ábelha" are equivalent. UTF-8 input; an
    // invalid sequence reads as U+FFFD.
    std::weak_ordering key(std::string_view a, std::string_view b) const;

    // Names the key calls equivalent, told apart: accents, then letter case, then the bytes.
    // Equal only for identical texts, so a sort by it is the same whatever sort runs it.
    std::strong_ordering total(std::string_view a, std::string_view b) const;

  private:
    UCollator* key_ = nullptr;
    UCollator* full_ = nullptr;
};

}  // namespace qvx
