// The interface files and the built-in configuration, compiled into the executable from ui/
// (cmake/embed_ui_files.cmake writes their definitions). Constant data.
#pragma once

#include <span>
#include <string_view>

#include "platform/host/ui_files.hpp"

namespace qvx::ui {

extern const std::span<const host::UiFile> kEmbeddedUiFiles;
extern const std::string_view kBuiltInConfigText;

}  // namespace qvx::ui
