// Runtime profiles: the local profile allows everything; the cloud profile narrows the request methods.
#pragma once

#include <string_view>

namespace quorvane::cli_core::handler {

enum class RuntimeProfile {
  Local,
  Cloud,
};

// Whether a request method may be called under `profile`. Names are compared exactly.
bool allows_method(RuntimeProfile profile, std::string_view method);

}  // namespace quorvane::cli_core::handler
