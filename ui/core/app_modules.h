// Parts of the app kept in libraries of their own, beside the app library, and loaded when a
// screen first needs them: the embedded browser (Qt WebEngine) costs a start nothing that way.
#pragma once

namespace lumiqo::ui::app_modules {

// The address of the C function `symbol` in the module `name` ("app_webcap": the library
// libapp_webcap.so beside libapp.so), loading the module on first use; nullptr, with a log line
// saying why, when it cannot be loaded. A loaded module stays until the process ends.
void* entry(const char* name, const char* symbol);

}  // namespace lumiqo::ui::app_modules
