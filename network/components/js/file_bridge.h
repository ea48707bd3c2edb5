// The script object File(path): reads and writes files of the local machine through the host.
// Every method sends its argument as JSON on a "file.*" channel; the asynchronous methods give a
// promise and run their file operation on the engine's worker thread, the *Sync methods block.
// Paths are used as given (relative ones from the process's working folder): opening the files a
// script names is the bridge's job.
#pragma once

#include "platform/js/js_engine.h"

namespace lumiqo::FileBridge {

// Installs the script side of File and the handlers of its channels; does nothing when
// "file.readAsString" is already handled.
void registerFile(JsEngine& engine);

}  // namespace lumiqo::FileBridge
