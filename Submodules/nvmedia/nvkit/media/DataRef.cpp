#include "nvkit/media/DataRef.h"

#include <cstring>

namespace nvkit {

NvDataRef::NvDataRef(View view, std::any owner)
    : view_(std::make_unique<View>(view)), owner_(std::move(owner)) {}

NvDataRef::NvDataRef(const NvDataRef& other)
    : view_(other.view_ ? std::make_unique<View>(*other.view_) : nullptr), owner_(other.owner_) {}

NvDataRef& NvDataRef::operator=(const NvDataRef& other) {
  if (this != &other) *this = NvDataRef(other);
  return *this;
}

NvDataRef DataRefMakeShared(uint64_t size, const uint8_t* bytes) {
  if (size == 0) return {};
  auto vector = std::make_shared<NvByteVector>(size);
  if (bytes) std::memcpy(vector->data(), bytes, size);
  const uint8_t* data = vector->data();
  return NvDataRef({size, data}, std::any(std::move(vector)));
}

NvDataRef DataRefMake(uint64_t size, const uint8_t* data, std::any owner) {
  return NvDataRef({size, data}, std::move(owner));
}

}  // namespace nvkit
