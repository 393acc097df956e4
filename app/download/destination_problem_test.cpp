#include "app/download/destination_problem.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "app/download/download_end.hpp"
#include "app/shell/language.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

// Each way a destination can refuse files is told in the interface's language, never as the
// system's own text ("Read-only file system (os error 30)").
TEST(DestinationProblem, EveryRefusalIsToldInTheInterfacesLanguage) {
    struct Case {
        int error;
        const char* code;
        const char* portuguese;
        const char* english;
        const char* reason_pt;
    };
    const Case cases[] = {
        {EROFS, "readOnly", "A pasta de destino fica num disco só de leitura. Escolha outra pasta.",
         "The destination folder is on a read-only disk. Choose another folder.",
         "o disco de destino é só de leitura"},
        {ENOTDIR, "notAFolder",
         "O destino não é uma pasta: há um arquivo nesse caminho. Escolha outra pasta.",
         "The destination is not a folder: a file is in the way. Choose another folder.",
         "o destino não é uma pasta"},
        {EACCES, "noPermission",
         "Sem permissão para gravar na pasta de destino. Escolha outra pasta.",
         "No permission to write to the destination folder. Choose another folder.",
         "sem permissão para gravar no destino"},
        {ENOSPC, "full",
         "O disco da pasta de destino está cheio. Libere espaço ou escolha outra pasta.",
         "The destination folder's disk is full. Free some space or choose another folder.",
         "o disco de destino está cheio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto problem = destination_problem_of(c.error);
        ASSERT_TRUE(problem);
        EXPECT_EQ(destination_problem_code(*problem), c.code);
        shell::override_ui_language(false);
        EXPECT_EQ(destination_problem_text(*problem), c.portuguese);
        EXPECT_EQ(destination_problem_error(*problem).message, c.portuguese);
        // A file that could not be written for that reason says it in the same words.
        const FileFailure failure =
            device::DeviceError::io(std::error_code(c.error, std::generic_category()));
        EXPECT_EQ(failure_message(failure), std::string("Erro de disco: ") + c.reason_pt);
        shell::override_ui_language(true);
        EXPECT_EQ(destination_problem_text(*problem), c.english);
        EXPECT_EQ(destination_problem_json(*problem)["message"], c.english);
    }
    EXPECT_FALSE(destination_problem_of(EIO));
}

TEST(DestinationProblem, FoundBeforeAnythingIsWritten) {
    qvx::testing_support::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_EQ(find_destination_problem((dir.path() / "file").string()),
              DestinationProblem::not_a_folder);
    EXPECT_EQ(find_destination_problem((dir.path() / "file" / "below").string()),
              DestinationProblem::not_a_folder);
    EXPECT_EQ(find_destination_problem(dir.path().string()), std::nullopt);
    EXPECT_EQ(find_destination_problem((dir.path() / "new" / "photos").string()), std::nullopt);
}

}  // namespace
}  // namespace qvx::download
