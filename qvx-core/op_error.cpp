/*
 * Turns a failed file operation into a message in English or Portuguese, and does the renaming and
 * folder listing that such operations share. A failure enters as an errno or a ready text in
 * `FileError`, `op_error` wraps its display text in an `Issue`, and `issue_message` joins the
 * operation's label, the file name and the text of the kind. `to_op_error` then fixes that
 * sentence in one language for the JSON form, so the choice of language can wait until that step.
 * The listing stands apart from this path: it owns an open directory stream and drops it at the
 * first end or read error.
 */
#include "qvx-core/op_error.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// The views point at string literals, which live as long as the program, so they can be handed out
// without a copy. Only `pt` and `en` depend on the language; `tag` is the same in both.
struct OpKindText {
    std::string_view tag;
    std::string_view pt;
    std::string_view en;
};

// Indexed by the numeric value of `OpKind`, so the rows must keep the order of the enum:
// `OpKind::copy` is 6 and picks the seventh row. A row put in the middle would shift the tag and
// labels of every operation after it. Labels may repeat (`delete` and `deleteSource` are both
// "delete" in English), but the tags must differ.
constexpr std::array<OpKindText, 14> kOpKinds = {{
    {"delete", "excluir", "delete"},
    {"move", "mover", "move"},
    {"convert", "converter", "convert"},
    {"deleteOriginal", "apagar original", "delete original"},
    {"rename", "renomear", "rename"},
    {"createDir", "criar", "create"},
    {"copy", "copiar", "copy"},
    {"deleteSource", "apagar", "delete"},
    {"promote", "promover", "promote"},
    {"undo", "desfazer", "undo"},
    {"undoCopy", "desfazer cópia", "undo copy"},
    {"remove", "remover", "remove"},
    {"log", "log", "log"},
    {"replace", "substituir", "replace"},
}};

// A value past the table falls back to row 0 instead of reading out of bounds: 13 gives "replace",
// while 14 gives the "delete" row. The returned reference is to a constant of static storage and
// stays valid.
const OpKindText& op_text(OpKind op) {
    const auto i = static_cast<std::size_t>(op);
    return kOpKinds[i < kOpKinds.size() ? i : 0];
}

}  // namespace

std::string_view op_kind_tag(OpKind op) {
    return op_text(op).tag;
}

std::string_view op_kind_label(OpKind op, bool english) {
    return english ? op_text(op).en : op_text(op).pt;
}

// `std::visit` picks the overload for the alternative the variant holds. There is no catch-all
// overload, so an alternative added to `IssueKind` does not compile until it has its text here.
std::string issue_kind_text(const IssueKind& kind, bool english) {
    struct Visitor {
        // A local struct cannot use the function's parameters, so the language is carried in as a
        // member.
        bool en;
        std::string operator()(const issue::Text& k) const { return k.text; }
        std::string operator()(const issue::AlreadyExists& k) const {
            if (!k.detail)
                return en ? "already exists" : "já existe";
            // The colon belongs to the English wording only: with the detail "sub/b.jpg" the texts
            // are "already exists: sub/b.jpg" and "já existe sub/b.jpg".
            return fmt::format("{} {}", en ? "already exists:" : "já existe", *k.detail);
        }
        std::string operator()(const issue::TargetExists& k) const {
            return fmt::format("{} {}", k.detail, en ? "already exists" : "já existe");
        }
        std::string operator()(const issue::ExistsInFolder&) const {
            return en ? "already exists in the folder" : "já existe na pasta";
        }
        std::string operator()(const issue::CopyNotFound&) const {
            return en ? "copy not found" : "cópia não encontrada";
        }
        std::string operator()(const issue::CopySizeDiffers&) const {
            return en ? "copy size differs from the original"
                      : "cópia com tamanho diferente do original";
        }
        std::string operator()(const issue::FileGone&) const {
            return en ? "file no longer exists" : "arquivo não existe mais";
        }
        // Only the part in parentheses is translated. The detail is inserted as it was stored, so
        // an English message can hold a Portuguese detail, as in "o destino já existe (original
        // name kept)".
        std::string operator()(const issue::OriginalNameKept& k) const {
            return fmt::format("{} ({})", k.detail,
                               en ? "original name kept" : "nome original mantido");
        }
        std::string operator()(const issue::InvalidWindowsName&) const {
            // Linux itself takes almost any name; these are the names memory cards and other
            // systems refuse, so the text speaks of the name, not of a system.
            return en ? "invalid file name (reserved, or with a character such as : ? * |)"
                      : "nome de arquivo inválido (reservado, ou com um caractere como : ? * |)";
        }
        std::string operator()(const issue::ConversionText& k) const { return k.text; }
        std::string operator()(const issue::OriginalKept&) const {
            return en ? "kept, its copy was not promoted" : "mantido, a cópia não foi promovida";
        }
        std::string operator()(const issue::FolderIsLink& k) const {
            // fmt checks a format string at compile time, so the language chooses between two
            // whole `format` calls and not between two strings passed to one call. The longer
            // texts below follow the same pattern.
            return en ? fmt::format("the folder {} is a link; nothing was moved through it",
                                    unicode::lossy_utf8(k.folder))
                      : fmt::format("a pasta {} é um link simbólico; nada foi movido por ele",
                                    unicode::lossy_utf8(k.folder));
        }
        std::string operator()(const issue::NotTheRunsFile&) const {
            return en ? "not provably the file this run renamed; left where it is"
                      : "não é com certeza o arquivo que esta execução renomeou; deixado onde está";
        }
        std::string operator()(const issue::RecordSetAside& k) const {
            // Tested before `older`, which therefore has no effect on a finalise's record: this
            // one text names both causes, damage and an older version. The two undo texts below
            // are told apart by `older`.
            if (k.finalise)
                return en ? fmt::format(
                                "the record of an interrupted copy check is damaged, or of an "
                                "older version of this program; set aside as {} and the check "
                                "was not finished. Nothing was moved by it: the copies it had "
                                "not yet put in place stay in the copy folder, beside their "
                                "originals, and any original under a hidden .tmp_rename_ name "
                                "is given its visible name back. Compare the copy folder with "
                                "the photos and move or delete what is left in your file manager",
                                unicode::lossy_utf8(k.kept_as))
                          : fmt::format(
                                "o registro de uma conferência de cópias interrompida está "
                                "danificado, ou é de uma versão anterior deste programa; posto "
                                "de lado como {} e a conferência não foi concluída. Nada foi "
                                "movido por ele: as cópias que ela ainda não tinha posto no "
                                "lugar ficam na pasta de cópias, ao lado dos originais, e os "
                                "originais com nome oculto .tmp_rename_ recebem de volta o nome "
                                "visível. Compare a pasta de cópias com as fotos e mova ou apague "
                                "o que restar no seu gerenciador de arquivos",
                                unicode::lossy_utf8(k.kept_as));
            // Says only what is so: which photos that undo had brought back is no longer known.
            if (k.older)
                return en ? fmt::format(
                                "the record of an interrupted undo is of an older version of "
                                "this program; set aside as {} and its undo was not finished. "
                                "Which photos it had brought back can no longer be known: its "
                                "files are left under the names they have now (any under a "
                                "hidden .tmp_rename_ name is given its visible name back); "
                                "their old names are in _rename_log.csv, so that you can give "
                                "them back in your file manager",
                                unicode::lossy_utf8(k.kept_as))
                          : fmt::format(
                                "o registro de um desfazer interrompido é de uma versão "
                                "anterior deste programa; posto de lado como {} e o desfazer "
                                "não foi concluído. Não se sabe mais quais fotos ele já tinha "
                                "devolvido: os arquivos dele ficam com os nomes que têm agora "
                                "(os com nome oculto .tmp_rename_ recebem de volta o nome "
                                "visível); os nomes antigos estão em _rename_log.csv, para que "
                                "você os devolva no seu gerenciador de arquivos",
                                unicode::lossy_utf8(k.kept_as));
            // Reached with both flags false: an undo's record that is of the current form but is
            // damaged or does not match the folder. Like the texts above, it tells the user under
            // which names the files now stand, so it has to change together with the recovery
            // behaviour it describes.
            return en ? fmt::format(
                            "the record of an interrupted undo is damaged, or does not fit "
                            "the folder as it is now (brought back from a backup); set aside as "
                            "{} and its undo was not finished. Which photos it had "
                            "brought back can no longer be known: its files are left under the "
                            "names they have now (any under a hidden .tmp_rename_ name is given "
                            "its visible name back); their old names are in _rename_log.csv, so "
                            "that you can give them back in your file manager",
                            unicode::lossy_utf8(k.kept_as))
                      : fmt::format(
                            "o registro de um desfazer interrompido está danificado, ou não "
                            "combina com a pasta como ela está agora (trazido de um backup); "
                            "posto de lado como {} e o desfazer não foi concluído. "
                            "Não se sabe mais quais fotos ele já tinha devolvido: os arquivos "
                            "dele ficam com os nomes que têm agora (os com nome oculto "
                            ".tmp_rename_ recebem de volta o nome visível); os nomes antigos "
                            "estão em _rename_log.csv, para que você os devolva no seu "
                            "gerenciador de arquivos",
                            unicode::lossy_utf8(k.kept_as));
        }
        std::string operator()(const issue::RecordStays& k) const {
            const std::string record = unicode::lossy_utf8(k.record);
            // The reason is worded in the same language as the sentence around it and lands in the
            // parentheses: ENOSPC gives "cannot be written there (the disk is full)".
            const std::string why = os_refusal_reason(k.code, en);
            return en ? fmt::format(
                            "the interrupted undo could not go on: its record {} (a hidden file "
                            "in the folder) cannot be written there ({}). Nothing else was "
                            "changed: each photo stays where it is, under its new name or a "
                            ".tmp_rename_ name, and the old names are in _rename_log.csv. It is "
                            "tried again each time the folder is opened",
                            record, why)
                      : fmt::format(
                            "o desfazer interrompido não pôde continuar: o seu registro {} (um "
                            "arquivo oculto na pasta) não pode ser gravado ali ({}). Nada mais "
                            "foi alterado: cada foto fica onde está, com o nome novo ou um nome "
                            ".tmp_rename_, e os nomes antigos estão em _rename_log.csv. Ele é "
                            "tentado de novo cada vez que a pasta é aberta",
                            record, why);
        }
        std::string operator()(const issue::CopyContentDiffers&) const {
            return en ? "copy differs from the original; both kept"
                      : "cópia diferente do original; ambos mantidos";
        }
    };
    return std::visit(Visitor{english}, kind);
}

// Maps an errno to a short phrase without capital or full stop, because it is placed inside a
// longer sentence. Several codes share a phrase where the user would see the same cause.
std::string os_refusal_reason(int code, bool english) {
    switch (code) {
        case EROFS:
            return english ? "the disk is read-only" : "o disco é somente leitura";
        case EACCES:
        case EPERM:
            return english ? "no permission to write there" : "sem permissão para gravar ali";
        case ENOSPC:
        // A used-up quota is told as a full disk, even if the disk itself still has room.
        case EDQUOT:
            return english ? "the disk is full" : "o disco está cheio";
        case EISDIR:
            return english ? "a folder stands at its name" : "há uma pasta com esse nome";
        case EIO:
        case ENXIO:
        case ENODEV:
        // In answer to a write, a missing path is taken to mean that the place written to has
        // gone, so it joins the device errors and does not read "file not found".
        case ENOENT:
            return english ? "the disk failed or went away" : "o disco falhou ou foi removido";
        default:
            // Codes without a phrase keep their number, so that the cause can still be looked up:
            // EXDEV, 18 on Linux, gives "refused by the system, code 18".
            return english ? fmt::format("refused by the system, code {}", code)
                           : fmt::format("recusado pelo sistema, código {}", code);
    }
}

std::string issue_message(const Issue& issue, bool english) {
    const std::string_view label = op_kind_label(issue.op, english);
    const std::string text = issue_kind_text(issue.kind, english);
    // Without a name the space before it must go too, or a failed log write would read "log : ..."
    // instead of "log: ...".
    if (issue.name.empty())
        return fmt::format("{}: {}", label, text);
    return fmt::format("{} {}: {}", label, issue.name, text);
}

// The message is built here, once. An `OpError` keeps no kind, so showing it in the other language
// means converting the `Issue` again.
OpError to_op_error(const Issue& issue, bool english) {
    return OpError{issue.op, issue.name, issue_message(issue, english)};
}

// nlohmann finds this function by its name and by the namespace of `OpError`, so both must stay as
// they are.
void to_json(nlohmann::ordered_json& j, const OpError& e) {
    // Starts from an empty object, which drops whatever `j` held. An ordered object writes its
    // keys in order of insertion, so the three assignments below set the order of the output.
    j = nlohmann::ordered_json::object();
    j["op"] = std::string(op_kind_tag(e.op));
    j["path"] = e.path;
    j["message"] = e.message;
}

std::string FileError::display() const {
    // A text of its own wins even when a code is set; the code then serves only the callers that
    // branch on it. An empty text marks a system error.
    if (!text.empty())
        return text;
    return fs::os_error_text(code);
}

// Only the display text goes into the issue; the errno is lost here. A caller that must tell one
// error from another has to look at `error.code` before this call.
Issue op_error(OpKind op, std::string_view path, const FileError& error) {
    return Issue{issue::Text{error.display()}, std::string(path), op};
}

// `file_error` leaves the text empty, so the overload above ends up with the system's wording.
Issue op_error(OpKind op, std::string_view path, const fs::OsError& error) {
    return op_error(op, path, file_error(error));
}

FileResult rename_no_overwrite(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
    // The rename itself refuses an existing target, and looks at the source before the target
    // (a missing source gives ENOENT even when the target exists), so no check comes first.
    if (const auto r = fs::rename_no_replace(source, target); !r) {
        // Only this error gets the program's own text, and it keeps EEXIST so that callers can
        // still recognise it. Other errors pass through with an empty text and show the system's
        // wording.
        if (r.error().code == EEXIST)
            return std::unexpected(FileError{EEXIST, std::string(kTargetExistsText)});
        return std::unexpected(file_error(r.error()));
    }
    return {};
}

// `name` stays first, so a caller that tries the variants in order meets the preferred one first.
// "renamed" with the copy folder pair gives "renamed", "renomeados"; a name outside the pair gives
// three entries.
std::vector<std::string> folder_name_variants(std::string_view name, const FolderNamePair& pair) {
    std::vector<std::string> out{std::string(name)};
    if (pair.first != name)
        out.emplace_back(pair.first);
    if (pair.second != name)
        out.emplace_back(pair.second);
    return out;
}

FolderListing::FolderListing(const std::filesystem::path& folder) {
    auto s = fs::DirStream::open(folder);
    if (s) {
        stream_.emplace(std::move(*s));
        // Kept apart from `stream_`, which is emptied at the end of the listing: `ok()` must go on
        // telling that the folder could be opened.
        opened_ = true;
    }
}

std::optional<fs::DirEntry> FolderListing::next_entry() {
    // Goes round again only to pass over an unusable name. Without a stream, after a failed
    // opening or after the end, the body is not entered.
    while (stream_) {
        auto e = stream_->next();
        // Two layers: `!e` is a read error and `!*e` the normal end. Both give the caller an
        // absent value, so a listing cut short looks the same as a complete one.
        if (!e || !*e) {
            stream_.reset();  // end or read error: finished for good
            break;
        }
        // A skipped name leaves no trace for the caller. By default nlohmann's `dump()` throws on
        // a string that is not UTF-8, so such a name could not be written out as JSON.
        if (unicode::is_valid_utf8((*e)->name))
            return std::move(**e);
    }
    return std::nullopt;
}

// Answers only while the stream is open. Once `next_entry` has reported the end it is absent,
// although `ok()` is still true, so ask before reading to the end. A failed query is absent too.
std::optional<fs::DirId> FolderListing::identity() const {
    if (!stream_)
        return std::nullopt;
    const auto id = stream_->identity();
    if (!id)
        return std::nullopt;
    return *id;
}

// Drops the entry's type, so files and folders come out alike; a caller that must tell them apart
// needs `next_entry`.
std::optional<std::string> next_entry_name(FolderListing& listing) {
    auto e = listing.next_entry();
    if (!e)
        return std::nullopt;
    return std::move(e->name);
}

}  // namespace qvx
