#include "app/external/source_removal.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/external/copy_plan.hpp"
#include "app/external/external_session.hpp"
#include "app/shell/language.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "qvx-core/external.hpp"

namespace qvx::external {

bool destination_within_source(const std::filesystem::path& destination,
                               const std::filesystem::path& source) {
    if (relative_path_within(destination, source))
        return true;
    return fs::prove_within(destination, source).proof == fs::Proof::same;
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

std::expected<void, std::string> SourceRemover::remove(std::string_view id, const FilePlace& copy) {
    const std::string folder(item_folder(id));
    const std::string name(item_name(id));
    const SourceFolder& from = source_folder(folder);
    if (!from.handle)
        return std::unexpected(fs::os_error_text(from.code));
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
