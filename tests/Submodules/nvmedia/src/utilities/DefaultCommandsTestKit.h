// What the default command set's tests share: the JSON of an "error" answer.
#pragma once
#include <string>

namespace nvkit::testing {

// The "error" node of an nvkit_error code, with the reason when one is given.
inline std::string ErrorJson(int code, const char* name, const char* reason = nullptr) {
  return R"({"error_category":"nvkit_error","error_code":)" + std::to_string(code) + R"(,"error_name":"nvkit_error:)" +
         std::to_string(code) + "(" + name + ")\"" + (reason ? std::string(R"(,"reason":")") + reason + "\"" : "") + "}";
}

}  // namespace nvkit::testing
