/*
 * Supplies the two error categories, one for the framework's codes and one for HRESULTs, and
 * builds and prints error codes with them. Each category is a single object, because
 * std::error_code compares categories by address. A code carries its category along, so ErrorText
 * reaches the right message() without knowing the kind of error.
 */
#include "nvkit/base/NvError.h"

#include <sstream>

#include "nvkit/runtime/Utils.h"

namespace nvkit {

namespace {
// Constant-initialised: valid before any code runs and to the very end of the process.
constinit const NvErrorCategory g_nvErrorCategory;
constinit const ComErrorCategory g_comErrorCategory;
}  // namespace

const char* NvErrorCategory::name() const noexcept { return "nvkit_error"; }

std::string NvErrorCategory::message(int value) const {
  return NvEnumReflector::ToText(static_cast<NvError>(value));
}

const char* ComErrorCategory::name() const noexcept { return "com_error"; }

std::string ComErrorCategory::message(int value) const {
  // The unsigned cast keeps the bit pattern of a negative code: -2147467259 prints as 0x80004005.
  return nvutils::str_format("0x%08X", static_cast<uint32_t>(value));
}

const std::error_category& NvErrorCategoryGet() noexcept { return g_nvErrorCategory; }
const std::error_category& ComErrorCategoryGet() noexcept { return g_comErrorCategory; }

std::error_code make_error_code(NvError error) noexcept { return {static_cast<int>(error), g_nvErrorCategory}; }

std::error_code make_com_error_code(int32_t hresult) noexcept { return {hresult, g_comErrorCategory}; }

std::string ErrorText(const std::error_code& error) {
  std::ostringstream text;
  text << error.category().name() << ':' << error.value() << '(';
  // Zero is tested first, so message() is not asked to name a success.
  if (error.value() != 0)
    text << error.message();
  else
    text << "no_error";
  text << ')';
  return text.str();
}

}  // namespace nvkit
