// Parts of the app kept in libraries of their own, beside the app library, and loaded when a
// screen first needs them: the embedded browser (Qt WebEngine) costs a start nothing that way.
#pragma once

#include <functional>

class QObject;

namespace lumiqo::ui::app_modules {

// The address of the C function `symbol` in the module `name` ("app_webcap": the library
// libapp_webcap.so beside libapp.so), loading the module on first use; nullptr, with a log line
// saying why, when it cannot be loaded. A loaded module stays until the process ends.
void* entry(const char* name, const char* symbol);

// The entry point `Entry` of a module, as the module's entry header declares it: `Entry::module`
// and `Entry::symbol` name it, `Entry::Function` is the type its library defines it with.
template <typename Entry>
typename Entry::Function* find() {
  return reinterpret_cast<typename Entry::Function*>(entry(Entry::module, Entry::symbol));
}

// Makes the module ready for entry() without the UI thread waiting on its loading: a module that
// is loaded already (by entry(), or linked into the program) calls `done` at once; otherwise the
// library is loaded on a worker thread and `done` runs afterwards on `context`'s thread, not at all
// once `context` is gone. A module that cannot be loaded calls `done` too: entry() then says why.
void prepare(const char* name, QObject* context, std::function<void()> done);

}  // namespace lumiqo::ui::app_modules
