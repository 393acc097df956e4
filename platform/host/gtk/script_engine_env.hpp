// The options the desktop host gives the web view's script engine, which reads them from the
// environment of the web process (inherited from ours), and their removal from the environment
// of the programs the application starts for the user (the program that opens a photo, the
// file manager): they are this page's options, not theirs.
#pragma once

#include <gio/gio.h>

namespace qvx::host {

// Sets the engine's options in our environment, each only where the user has not set it, and
// records which it set ("QVX_ENGINE_OPTIONS", a list of names, inherited by a restarted
// instance so that it knows them as ours). Called before the toolkit starts any thread.
void tune_script_engine();

// Takes the options `tune_script_engine` set, and its record, out of what `context` gives the
// programs it starts; an option the user set stays.
void leave_out_engine_options(GAppLaunchContext* context);

}  // namespace qvx::host
