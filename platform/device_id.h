// An identifier of this machine for this application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumiqo::platform {

// Windows: the device id of the machine (the MachineId the system keeps for it).
// Linux: an id derived for this application from /etc/machine-id, so the machine id itself is
// never handed out. Nothing when the system has none.
std::optional<std::string> deviceId();

#ifndef _WIN32
// The application's id derived from a machine id of 32 hexadecimal digits (HMAC-SHA256 keyed by
// the machine id, cut to 128 bits and marked as a version 4 UUID), as 32 lower-case hex digits.
std::optional<std::string> appSpecificMachineId(std::string_view machineIdHex);
#endif

}  // namespace lumiqo::platform
