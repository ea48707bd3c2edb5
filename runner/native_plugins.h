// The native plug-ins of the main window, by role. Here each role is served inside the app library
// by Qt or by the platform layer, which set themselves up; the table keeps the roles, their order
// and what serves them, and binds each one in that order.
#pragma once

#include <iosfwd>
#include <vector>

namespace lumiqo::runner {

struct NativePlugin {
  const char* role;
  // What serves the role here; nullptr for a role nothing serves (the app never uses it).
  const char* servedBy;
  // Binds the role; nullptr when there is nothing to bind. May throw.
  void (*bind)();
};

// The 18 roles in registration order.
const std::vector<NativePlugin>& nativePlugins();

// Binds every served role in order. A role that fails is reported on `errors` and skipped.
void RegisterNativePlugins(const std::vector<NativePlugin>& plugins, std::ostream& errors);

}  // namespace lumiqo::runner
