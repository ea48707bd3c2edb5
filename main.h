// The app library's entry, called by the program Lumiqo.
#pragma once

// Runs one window of the application: `argv` holds the program's arguments without the program
// name, as UTF-8 texts. Returns the process's exit code.
extern "C" __attribute__((visibility("default"))) int lumiqo_app_main(int argc, const char* const* argv);
