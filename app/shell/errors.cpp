/*
 * Builds the errors that commands answer with, and their JSON form. Each constructor pairs a fixed
 * code with a message. Where the text is the program's own, `pick` chooses the language during the
 * call, so an error already built keeps its language. Input and output failures instead carry the
 * system's text or the one handed in.
 */
#include "app/shell/errors.hpp"

#include <fmt/format.h>

#include "app/shell/language.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

Json cmd_error_to_json(CmdError error) {
    // A file name on Linux can hold bytes that are not UTF-8; showing them as U+FFFD keeps the
    // error's code, which the page acts on, instead of turning it into an internal failure.
    Json out = Json::object();
    out["code"] = std::string(error.code);
    // Only the message is repaired, as it can contain file names; the code is a fixed text.
    out["message"] = unicode::lossy_utf8(error.message);
    return out;
}

// The code is stored as a view, so it must point to text that outlives the error, as the string
// literals here do.
CmdError not_found_error(std::string_view item) {
    return {"notFound", fmt::format("{}: {}", pick("Não encontrado", "Not found"), item)};
}

CmdError invalid_argument_error(std::string_view detail) {
    return {"invalidArgument",
            fmt::format("{}: {}", pick("Argumento inválido", "Invalid argument"), detail)};
}

CmdError io_cmd_error(const fs::OsError& error) {
    return {"io", error.message()};
}

CmdError io_cmd_error(const std::error_code& error) {
    // The value is a system error number only in these two categories, so only then is the text
    // looked up by number: ENOENT gives "No such file or directory (os error 2)". In another
    // category the same number means something else, and the category's own message is used.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return {"io", fs::os_error_text(error.value())};
    return {"io", error.message()};
}

CmdError io_cmd_error_text(std::string text) {
    return {"io", std::move(text)};
}

// Shares the code "io" with file failures, so only the message tells them apart.
CmdError opener_cmd_error(std::string text) {
    return {"io", std::move(text)};
}

CmdError no_session_error() {
    return {"noSession", pick("Nenhum aparelho aberto.", "No device is open.")};
}

CmdError no_scan_error() {
    return {"noScan",
            pick("Nenhuma pasta foi analisada ainda.", "No folder has been scanned yet.")};
}

CmdError no_plan_error() {
    return {"noPlan",
            pick("O plano ainda não foi preparado.", "The plan has not been prepared yet.")};
}

CmdError no_summary_error() {
    return {"noSummary", pick("Nada foi aplicado nesta pasta ainda.",
                              "Nothing has been applied to this folder yet.")};
}

CmdError no_provider_error() {
    return {"noProvider", pick("Este computador não tem acesso a aparelhos pelo cabo nesta versão.",
                               "This computer has no cable access to devices in this version.")};
}

CmdError no_update_error() {
    return {"noUpdate",
            pick("Nenhuma atualização pronta para instalar.", "No update is ready to install.")};
}

// "busy" is also the code of the unfinished-run errors and of the device error below; a caller
// that looks at the code alone cannot tell which one it has.
CmdError job_busy_error() {
    return {"busy", pick("Outra operação está em andamento. Aguarde ela terminar ou cancele.",
                         "Another operation is in progress. Wait for it to finish or cancel it.")};
}

// The way out is to open the folder again once its disk is writable, not to apply again as in the
// next two errors.
CmdError unfinished_undo_error() {
    return {"busy",
            pick("Um desfazer interrompido ainda não terminou nesta pasta. Deixe-o terminar "
                 "primeiro: abra a pasta de novo quando o seu disco puder ser gravado. Nada foi "
                 "alterado.",
                 "An interrupted undo is not finished in this folder yet. Let it finish first: "
                 "open the folder again when its disk can be written. Nothing was changed.")};
}

// The quoted mode name tells the user how to finish the rename, so it has to agree with the
// wording the interface shows in each language.
CmdError unfinished_rename_error() {
    return {
        "busy",
        pick("Uma renomeação direta foi interrompida nesta pasta. Termine-a primeiro: "
             "aplique de novo com \"Renomear direto\" (um só desfazer traz depois todos os nomes "
             "antigos); só então faça cópias. Nada foi alterado.",
             "A rename in place was cut short in this folder. Finish it first: apply again "
             "with \"Rename in place\" (one undo then brings back every old name); make "
             "copies only after that. Nothing was changed.")};
}

// The mirror case of the rename above, with one more step: after the copy is finished, the copies
// must be kept or undone before a rename in place.
CmdError unfinished_copy_error() {
    return {"busy",
            pick("Uma cópia para a subpasta foi interrompida nesta pasta. Termine-a primeiro: "
                 "aplique de novo com \"Copiar primeiro, para conferir\" (as cópias já feitas são "
                 "mantidas); depois mantenha as cópias ou desfaça-as, e só então renomeie direto. "
                 "Nada foi alterado.",
                 "A copy into a subfolder was cut short in this folder. Finish it first: apply "
                 "again with \"Copy first, to review\" (the copies already made are kept); then "
                 "keep the copies or undo them, and only then rename in place. Nothing was "
                 "changed.")};
}

// Unlike the busy job, this offers no cancelling; the advice is only to wait and try again.
CmdError device_busy_error() {
    return {"busy", pick("O aparelho ainda está sendo lido. Tente de novo em instantes.",
                         "The device is still being read. Try again in a moment.")};
}

CmdError destination_inside_source_error() {
    return {"destinationInsideSource",
            pick("Escolha uma pasta de destino diferente da origem.",
                 "Choose a destination folder different from the source.")};
}

void write_file_errors_field(Json& object, std::string_view key,
                             const std::vector<FileError>& errors) {
    // Starting from an explicit array makes an empty list come out as []; a default-constructed
    // value would be null.
    Json list = Json::array();
    for (const auto& e : errors) {
        Json item = Json::object();
        item["name"] = e.name;
        item["message"] = e.message;
        list.push_back(std::move(item));
    }
    object[std::string(key)] = std::move(list);
}

}  // namespace qvx::shell
