// The native functions every realm of the JavaScript engine gets: sendMessage and the timers on
// its global, and the hidden host object's `http` and `decodeUtf8` that the built-ins build
// fetch and XMLHttpRequest on.
#pragma once

#include "platform/js/js_api.h"

namespace lumiqo::js_detail {

extern const JSFunctionSpec kGlobalFunctions[];
extern const JSFunctionSpec kHostFunctions[];

}  // namespace lumiqo::js_detail
