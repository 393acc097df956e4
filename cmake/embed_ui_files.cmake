# Writes a C++ source holding the interface files of a folder as a table of served paths and
# bytes (`qvx::ui::kEmbeddedUiFiles`), and the built-in configuration beside them as text
# (`qvx::ui::kBuiltInConfigText`). The configuration file itself is not served to the page.
# Usage: cmake -DUI_DIR=<folder> -DCONFIG=<name inside it> -DOUTPUT=<file.cpp> -P embed_ui_files.cmake
file(GLOB_RECURSE files RELATIVE ${UI_DIR} ${UI_DIR}/*)
list(SORT files)

set(arrays "")
set(rows "")
set(index 0)
foreach(rel ${files})
  if(rel STREQUAL CONFIG)
    continue()
  endif()
  file(READ ${UI_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  # An empty file still needs an array of at least one byte.
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n${bytes}\n};\n")
  string(APPEND rows "    {\"/${rel}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(READ ${UI_DIR}/${CONFIG} config_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," config_bytes "${config_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" config_bytes "${config_bytes}")
string(LENGTH "${config_hex}" config_len)
math(EXPR config_size "${config_len} / 2")

file(WRITE ${OUTPUT}.tmp
     "// Generated from ${UI_DIR}; do not edit.\n"
     "#include \"platform/host/ui_files.hpp\"\n\n"
     "namespace qvx::ui {\nnamespace {\n${arrays}"
     "const unsigned char kConfig[] = {\n${config_bytes}\n};\n"
     "const host::UiFile kTable[] = {\n${rows}};\n}  // namespace\n\n"
     "extern const std::span<const host::UiFile> kEmbeddedUiFiles(kTable, ${index});\n"
     "extern const std::string_view kBuiltInConfigText(reinterpret_cast<const char*>(kConfig),\n                                                  ${config_size});\n"
     "}  // namespace qvx::ui\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
