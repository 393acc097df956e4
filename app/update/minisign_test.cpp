/*
 * Exercises key parsing and signature checking from two sides: with files that TestSigner builds
 * in memory, and with files that the minisign command-line tool writes to a temporary directory.
 * Both functions take the Base64 text of a whole file, so the tool's files are read and encoded
 * once more first. The tests on in-memory input compare the exact error text, which shows which
 * check stopped the input.
 */
#include "app/update/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/update/testing/signing.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::update {
namespace {

using testing_support::bytes_of;
using testing_support::TestSigner;

// Binary mode hands the bytes over unchanged, which signed data needs. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Minisign, SignaturesOfTheKeyVerifyAndEveryAlterationIsRefused) {
    const TestSigner signer;
    const TestSigner stranger;
    const auto key = parse_minisign_public_key(signer.public_key_setting());
    ASSERT_TRUE(key) << key.error();
    const auto package = bytes_of("MZ an installer");

    // The pre-hashed form signs a 64-byte hash of the package, the other form the package itself;
    // the second letter of the signature line tells them apart.
    for (bool prehashed : {true, false}) {
        const auto ok =
            verify_minisign(*key, signer.sign(package, prehashed, "file:setup.exe"), package);
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(*ok, "file:setup.exe");
    }

    auto altered = package;
    // Turns the final 'r' into 's'. The length and the key id stay the same, so the signature over
    // the data has to catch it.
    altered.back() ^= 1;
    EXPECT_EQ(verify_minisign(*key, signer.sign(package), altered).error(),
              "the package signature does not verify");
    EXPECT_EQ(verify_minisign(*key, signer.sign(package, false), altered).error(),
              "the package signature does not verify");
    EXPECT_EQ(verify_minisign(*key, stranger.sign(package), package).error(),
              "the package was signed with another key");

    // A trusted comment swapped into a valid signature file breaks the global signature.
    const auto file = *base64_decode(signer.sign(package, true, "timestamp:1"));
    std::string swapped = file;
    // Both texts are 11 characters long and the signature line is untouched, so the signature over
    // the package still holds. The global signature covers the trusted comment too and no longer
    // matches.
    swapped.replace(swapped.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(verify_minisign(*key, base64_encode(bytes_of(swapped)), package).error(),
              "the signature's trusted comment does not verify");

    EXPECT_EQ(verify_minisign(*key, "***", package).error(), "the signature is not valid Base64");
    EXPECT_EQ(verify_minisign(*key, base64_encode(bytes_of("hello\n")), package).error(),
              "the signature is not a minisign signature file");
}

TEST(Minisign, PublicKeySettingsThatAreNotKeysAreRefused) {
    EXPECT_EQ(parse_minisign_public_key("").error(), "no update public key is configured");
    EXPECT_EQ(parse_minisign_public_key("@@").error(), "the update public key is not valid Base64");
    EXPECT_EQ(parse_minisign_public_key(base64_encode(bytes_of("RWQ=\n"))).error(),
              "the update public key is not a minisign key file");
    // The comment line passes here, but four Base64 characters hold at most three bytes, while a
    // key line needs 42: 2 for the algorithm, 8 for the key id and 32 for the key.
    EXPECT_EQ(
        parse_minisign_public_key(base64_encode(bytes_of("untrusted comment: x\nRWQ=\n"))).error(),
        "the update public key is not an Ed25519 key");
}

// The minisign tool itself is the oracle: its keys and signatures must verify here.
TEST(Minisign, KeysAndSignaturesOfTheMinisignToolVerify) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "minisign is not installed";
    const qvx::testing_support::TempDir dir;
    const auto pub = dir.path() / "key.pub";
    const auto sec = dir.path() / "key.sec";
    const auto file = dir.path() / "setup.exe";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool reads them.
    std::ofstream(file, std::ios::binary) << "MZ the installer bytes";
    const std::string quiet = " >/dev/null 2>&1";
    // -W makes a key without a password, so the tool does not stop to ask for one.
    ASSERT_EQ(
        std::system(
            ("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'" + quiet).c_str()),
        0);
    // The second pass asks for the tool's legacy form, which signs the file's bytes without
    // hashing them first.
    for (const char* legacy : {"", " -l"}) {
        ASSERT_EQ(std::system(("minisign -S" + std::string(legacy) + " -s '" + sec.string() +
                               "' -t 'release 1.8.0' -m '" + file.string() + "'" + quiet)
                                  .c_str()),
                  0);
        const auto key = parse_minisign_public_key(base64_encode(bytes_of(read_file(pub))));
        ASSERT_TRUE(key) << key.error();
        const auto signature = base64_encode(bytes_of(read_file(file.string() + ".minisig")));
        const auto data = bytes_of(read_file(file));
        const auto ok = verify_minisign(*key, signature, data);
        ASSERT_TRUE(ok) << legacy << ": " << ok.error();
        EXPECT_EQ(*ok, "release 1.8.0");
        auto altered = data;
        altered[0] = 'X';
        EXPECT_FALSE(verify_minisign(*key, signature, altered));
    }
}

}  // namespace
}  // namespace qvx::update
