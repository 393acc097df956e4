# Writes a C++ source that defines `qvx::imaging::SYMBOL` as the bytes of INPUT.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_bytes.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
       bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
     "// Generated from ${INPUT}; do not edit.\n"
     "#include <cstddef>\n#include <cstdint>\n#include <span>\n\n"
     "namespace qvx::imaging {\n"
     "namespace {\nconst std::uint8_t kData[${size}] = {\n${bytes}\n};\n}  // namespace\n"
     "extern const std::span<const std::uint8_t> ${SYMBOL}(kData, ${size});\n"
     "}  // namespace qvx::imaging\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
