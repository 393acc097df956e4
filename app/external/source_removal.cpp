#include "app/external/source_removal.hpp"

#include <fcntl.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "app/external/copy_plan.hpp"
#include "app/external/external_session.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_mount.hpp"
#include "platform/fs_places.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

bool destination_within_source(const std::filesystem::path& destination,
                               const std::filesystem::path& source,
                               const std::vector<ExternalItem>& items) {
    // A kill during a check may have left a marker in the source (where one beside a
    // destination inside it lands, and where older versions made theirs): each check clears it.
    (void)shell::remove_leftover_temporaries(source);
    if (relative_path_within(destination, source))
        return true;
    // A bind mount, a second mount of the card or a union's layer at either path: the mount
    // table shows it without writing anything anywhere.
    if (fs::mounted_within(destination, source))
        return true;
    // What the table cannot show (a card that folds case, reached under another spelling or a
    // second FUSE mount; a union that keeps its layers to itself) the file system shows with a
    // marker made beside the destination, where a kill's leftover is cleared first.
    for (std::filesystem::path at = destination; !at.empty(); at = at.parent_path()) {
        if (fs::exists_no_follow(at)) {
            (void)shell::remove_leftover_temporaries(at);
            break;
        }
        if (at == at.parent_path())
            break;
    }
    std::set<std::string> folders;
    for (const ExternalItem& item : items)
        if (is_safe_relative_path(item.id) && !item_folder(item.id).empty())
            folders.emplace(item_folder(item.id));
    return fs::prove_within(destination, source,
                            std::vector<std::filesystem::path>(folders.begin(), folders.end()))
               .proof == fs::Proof::same;
}

shell::CmdError destination_within_source_error(const std::filesystem::path& destination,
                                                const std::filesystem::path& source) {
    if (relative_path_within(destination, source))
        return shell::destination_inside_source_error();
    return {"destinationInsideSource",
            shell::pick("A pasta de destino é a própria pasta de origem (ou fica dentro dela), "
                        "vista por outro caminho. Escolha uma pasta de destino fora da origem.",
                        "The destination folder is the source folder itself (or lies inside it), "
                        "seen through another path. Choose a destination folder outside the "
                        "source.")};
}

std::string union_mount_text() {
    return shell::pick(
        "o destino ou o drive é uma montagem em união (overlay, mergerfs), onde um "
        "arquivo que já está lá pode ser o próprio arquivo do drive",
        "the destination or the drive is a union mount (overlay, mergerfs), where "
        "a file already there may be the drive's own file");
}

std::string mounted_file_text() {
    return shell::pick(
        "o arquivo é um ponto de montagem, que pode mostrar o próprio arquivo do "
        "drive",
        "the file is a mount point, which may show the drive's own file");
}

std::string not_proved_text(const fs::ProofResult& proof) {
    if (proof.proof == fs::Proof::same)
        return shell::pick("a cópia é o próprio arquivo do drive, visto por outro caminho",
                           "the copy is the drive's own file, seen through another path");
    const std::string text = shell::pick("não deu para provar que a cópia é outro arquivo",
                                         "it could not be proved that the copy is another file");
    if (proof.code == 0)
        return text;
    return fmt::format("{} ({})", text, fs::os_error_text(proof.code));
}

const SourceRemover::SourceFolder& SourceRemover::source_folder(const std::string& relative) {
    const auto [it, fresh] = folders_.try_emplace(relative);
    if (fresh) {
        // Links followed, as the source's own path names its files.
        const std::filesystem::path path = join_safe_relative_path(source_, relative);
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            it->second.handle = std::make_shared<const fs::OwnedFd>(fd);
        else
            it->second.code = errno;
    }
    return it->second;
}

bool SourceRemover::on_union(const FolderHandle& folder) {
    const auto [it, fresh] = unions_.try_emplace(folder.get(), false);
    if (fresh) {
        kept_.emplace(folder.get(), folder);  // no other folder takes its number meanwhile
        const auto mount = fs::mount_holding_fd(folder->get());
        it->second = mount && fs::is_union_mount(*mount);
    }
    return it->second;
}

namespace {

// True when the entry `name` of the open folder `dir` sits on the folder's own mount: a file
// mounted at that name (a bind mount of another file) is what the folder's proof says nothing of.
bool on_folder_mount(int dir, const std::string& name) {
    const auto folder = fs::mount_identity_at(dir, "");
    const auto file = fs::mount_identity_at(dir, name.c_str());
    return folder && file && fs::same_mount(*folder, *file);
}

}  // namespace

std::expected<void, std::string> SourceRemover::remove(std::string_view id, const FilePlace& copy,
                                                       bool written) {
    const std::string folder(item_folder(id));
    const std::string name(item_name(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(fs::os_error_text(from.code));
    // A file found already there on a union may be the drive's own file under the union's
    // number, and a marker made through the union lands in a layer of its own: nothing proves
    // it another file. A copy this job wrote was made new, so it is not the source.
    if (!written && (on_union(copy.folder) || on_union(from.handle)))
        return std::unexpected(union_mount_text());
    // The proofs below are of folders: each file must be its folder's own entry.
    if (!on_folder_mount(copy.folder->get(), copy.name) ||
        !on_folder_mount(from.handle->get(), name))
        return std::unexpected(mounted_file_text());
    // Two folders are proved two once per job; one folder is asked again for each pair of names.
    const auto key = std::make_pair(copy.folder.get(), folder);
    fs::ProofResult proof;
    if (const auto known = proofs_.find(key); known != proofs_.end()) {
        proof = known->second;
    } else {
        proof = fs::prove_distinct_folders(copy.folder->get(), from.handle->get());
        // What could not be shown is asked again for the next file (a card full for a moment).
        if (proof.proof != fs::Proof::unknown) {
            kept_.emplace(copy.folder.get(), copy.folder);
            proofs_.emplace(key, proof);
        }
    }
    if (proof.proof == fs::Proof::same)
        proof = fs::prove_other_file(copy.folder->get(), copy.name, from.handle->get(), name);
    if (proof.proof != fs::Proof::distinct)
        return std::unexpected(not_proved_text(proof));
    if (auto removed = fs::unlink_at(from.handle->get(), name); !removed)
        return std::unexpected(removed.error().message());
    return {};
}

}  // namespace qvx::external
