#include "app/download/destination_problem.hpp"

#include <fcntl.h>
#include <unistd.h>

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
    EXPECT_FALSE(destination_problem_of(EOVERFLOW));
}

// Refusals beyond those four are told in the interface's language too, and one the texts do not
// name still gives its code rather than the system's English sentence.
TEST(DestinationProblem, OtherRefusalsAreToldInTheInterfacesLanguage) {
    struct Case {
        int error;
        const char* code;
        const char* reason_pt;
        const char* reason_en;
    };
    const Case cases[] = {
        {ELOOP, "linkLoop", "links simbólicos demais no caminho do destino",
         "too many symbolic links in the destination's path"},
        {ENAMETOOLONG, "nameTooLong", "nome longo demais para o sistema de arquivos do destino",
         "name too long for the destination's file system"},
        {EIO, "diskFailed", "o disco de destino falhou ao gravar",
         "the destination disk failed to write"},
        {ENODEV, "unavailable", "o disco de destino não está mais disponível",
         "the destination disk is no longer available"},
        {EFBIG, "fileTooLarge", "arquivo grande demais para o sistema de arquivos do destino",
         "file too large for the destination's file system"},
        {EOVERFLOW, nullptr, "erro do sistema no destino (EOVERFLOW, código 75)",
         "system error at the destination (EOVERFLOW, code 75)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason_en);
        const auto problem = destination_problem_of(c.error);
        EXPECT_EQ(
            problem ? std::optional(std::string(destination_problem_code(*problem))) : std::nullopt,
            c.code ? std::optional(std::string(c.code)) : std::nullopt);
        const FileFailure failure =
            device::DeviceError::io(std::error_code(c.error, std::generic_category()));
        shell::override_ui_language(false);
        EXPECT_EQ(failure_message(failure), std::string("Erro de disco: ") + c.reason_pt);
        shell::override_ui_language(true);
        EXPECT_EQ(failure_message(failure), std::string("Disk error: ") + c.reason_en);
        if (problem) {
            EXPECT_EQ(destination_problem_text(*problem).find("os error"), std::string::npos);
        }
    }
}

// A folder name over 255 bytes is told as the name's limit, a path over 4,095 bytes as the
// path's, a loop of links as a loop; the check finds each before anything is written.
TEST(DestinationProblem, NameAndPathLimitsAreToldApart) {
    qvx::testing_support::TempDir dir;
    const std::string base = dir.path().string();
    const std::string long_name = base + "/" + std::string(300, 'n');
    std::string long_path = base;
    while (long_path.size() <= 4200)
        long_path += "/" + std::string(200, 'p');
    EXPECT_EQ(destination_problem_at(ENAMETOOLONG, long_name), DestinationProblem::name_too_long);
    EXPECT_EQ(destination_problem_at(ENAMETOOLONG, long_path), DestinationProblem::path_too_long);
    EXPECT_EQ(destination_problem_at(EROFS, long_path), DestinationProblem::read_only);
    EXPECT_EQ(find_destination_problem(long_name), DestinationProblem::name_too_long);
    EXPECT_EQ(find_destination_problem(long_name + "/below"), DestinationProblem::name_too_long);
    EXPECT_EQ(find_destination_problem(long_path), DestinationProblem::path_too_long);
    std::filesystem::create_directory_symlink(dir.path() / "loop", dir.path() / "loop");
    EXPECT_EQ(find_destination_problem((dir.path() / "loop" / "photos").string()),
              DestinationProblem::link_loop);

    shell::override_ui_language(false);
    EXPECT_EQ(destination_problem_text(DestinationProblem::name_too_long),
              "Um nome no caminho da pasta de destino passa de 255 bytes, o limite do sistema de "
              "arquivos. Escolha uma pasta de nome mais curto.");
    EXPECT_EQ(destination_problem_text(DestinationProblem::path_too_long),
              "O caminho da pasta de destino passa de 4095 bytes, o limite do sistema. Escolha "
              "uma pasta mais perto da raiz.");
}

// A disk is full when the numbers its driver gives show no room left: no free block where it
// tells its size; where it tells none (the FUSE FAT driver), no free file slot where it counts
// them (that driver counts its free clusters so). Only then is a permission refusal a full disk.
TEST(DestinationProblem, AFullDiskIsToldByItsNumbersWhateverItsDriverAnswers) {
    struct Case {
        const char* disk;
        fsblkcnt_t blocks, available;
        fsfilcnt_t files, files_available;
        unsigned long flags;
        bool full;
    };
    const Case cases[] = {
        {"a disk with room", 1000, 10, 500, 400, 0, false},
        {"a disk full to its last block", 1000, 0, 500, 400, 0, true},
        {"a disk whose file slots ran out, with blocks left", 1000, 10, 500, 0, 0, false},
        {"the FUSE FAT driver, clusters left", 0, 0, 129022, 300, 0, false},
        {"the FUSE FAT driver, no cluster left", 0, 0, 129022, 0, 0, true},
        {"a driver that tells nothing", 0, 0, 0, 0, 0, false},
        {"a read-only disk with no room", 1000, 0, 500, 0, ST_RDONLY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        struct statvfs vfs {};
        vfs.f_blocks = c.blocks;
        vfs.f_bfree = vfs.f_bavail = c.available;
        vfs.f_files = c.files;
        vfs.f_ffree = vfs.f_favail = c.files_available;
        vfs.f_flag = c.flags;
        EXPECT_EQ(shows_no_room(vfs), c.full);
    }
    // A disk with room: a refusal stays what it is.
    qvx::testing_support::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(no_room_left(fd));
    for (const int code : {EPERM, EACCES, EIO, ENOSPC})
        EXPECT_EQ(destination_write_error(code, fd), code);
    ::close(fd);
    EXPECT_EQ(destination_problem_at(EPERM, dir.path().string()),
              DestinationProblem::no_permission);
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
