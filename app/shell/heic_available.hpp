// `qvx_heic_available`: whether this computer can turn HEIC photos into JPG. The probe runs
// once per process (the first reader runs it; later readers get the kept answer). Every
// failure is the answer false; the command never answers an error.
#pragma once

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"

namespace qvx::shell {

void qvx_heic_available(const App& app, host::CommandRequest request);

}  // namespace qvx::shell
