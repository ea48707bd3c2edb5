// The system-proxy switch of Windows: the current user's Internet settings.
#pragma once

#include <string>

namespace lumiqo::platform {

#ifdef _WIN32
// Points the current user's system proxy at `server` ("host:port" for every protocol, or
// "http=host:port" for HTTP only), switches it on and tells running programs about the change.
// Throws std::system_error when the settings cannot be written.
void setInternetProxy(const std::string& server);
#endif

}  // namespace lumiqo::platform
