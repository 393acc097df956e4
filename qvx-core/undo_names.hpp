// Which names a folder of a run holds, as its folder lists them: the one thing an undo goes by
// to tell how far it got. A name the folder lists exactly is there; one it lists only in another
// letter case is there when the file system resolves it too (a card folds case); a name it does
// not list is not there, whatever a FUSE driver still resolves from before a rename. Each folder
// is listed once, until `forget` (each phase plans and settles on fresh listings).
//
// A plain value used by one undo on one thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "qvx-core/folder_maker.hpp"

namespace qvx {

class UndoNames {
  public:
    explicit UndoNames(FolderMaker& folders) : folders_(folders) {}

    // The relative name `relative` is held by a file, folder or link.
    bool present(std::string_view relative);

    // Lists the folders anew at their next question.
    void forget() { listings_.clear(); }

  private:
    struct Listing {
        bool listed = false;  // the folder could be entered and listed
        std::unordered_set<std::string> exact;
        std::unordered_set<std::string> folded;  // ASCII letters lower-cased
    };
    const Listing& listing(std::string_view folder, std::string_view relative);

    FolderMaker& folders_;
    std::unordered_map<std::string, Listing> listings_;
};

}  // namespace qvx
