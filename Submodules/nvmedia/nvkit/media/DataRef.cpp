/*
 * Makes byte references, each a view with a std::any owner that keeps the bytes alive, and moves
 * them.
 */
#include "nvkit/media/DataRef.h"

#include <cstring>
#include <utility>

namespace nvkit {

NvDataRef::NvDataRef(View view, std::any owner) : view_(view), owner_(std::move(owner)) {}

// Moving a std::optional leaves the source engaged, so exchange is needed to empty the moved-from
// reference.
NvDataRef::NvDataRef(NvDataRef&& other) noexcept
    : view_(std::exchange(other.view_, std::nullopt)), owner_(std::move(other.owner_)) {}

NvDataRef& NvDataRef::operator=(NvDataRef&& other) noexcept {
  if (this != &other) {
    view_ = std::exchange(other.view_, std::nullopt);
    owner_ = std::move(other.owner_);
  }
  return *this;
}

NvDataRef DataRefMakeShared(uint64_t size, const uint8_t* bytes) {
  if (size == 0) return {};
  auto vector = std::make_shared<NvByteVector>(size);
  if (bytes) std::memcpy(vector->data(), bytes, size);
  // Moving the shared_ptr into the owner does not move the vector's bytes, so this pointer stays
  // valid.
  const uint8_t* data = vector->data();
  return NvDataRef({size, data}, std::any(std::move(vector)));
}

NvDataRef DataRefMake(uint64_t size, const uint8_t* data, std::any owner) {
  return NvDataRef({size, data}, std::move(owner));
}

}  // namespace nvkit
