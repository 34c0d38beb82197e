#pragma once
// Test builds only: the environment switches with which tests stand fakes in for what the program
// runs or writes. The program as it ships reads none, so this exists only with VEXO_TEST_HOOKS,
// and every caller names its switch inside #ifdef VEXO_TEST_HOOKS as well: no switch's name may
// reach a release binary.

#ifdef VEXO_TEST_HOOKS

#include <cstdlib>
#include <optional>
#include <string>

namespace vexo::platform {

// The switch's value; nothing when it is unset or empty.
inline std::optional<std::string> test_switch(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace vexo::platform

#endif
