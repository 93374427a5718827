// Byte views and byte ranges with their owner: BlobTyped (a non-owning view), NvDataRef (a view
// plus the std::any that keeps the bytes alive), the packet side-data item built on it, and the two
// makers of references (a new shared byte vector, or the caller's range with its owner).
// Other pieces' names: ByteBlockCreate is DataRefMakeShared, ByteViewCreate is DataRefMake.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nvkit/base/Enums.h"

namespace nvkit::nvbase {

// A view of `size` elements at `data`; {0, null} when empty.
template <class T>
struct BlobTyped {
  uint64_t size = 0;
  T* data = nullptr;
};
template <class T>
using BlobTypedC = BlobTyped<const T>;

}  // namespace nvkit::nvbase

namespace nvkit {

// The bytes of a range owned by a shared vector that DataRefMakeShared makes.
using NvByteVector = std::vector<uint8_t>;

// A byte range and its owner. Each reference holds its own view (none when the reference is empty;
// a moved-from reference is empty); the owner is copied, so copies share the bytes.
class NvDataRef {
 public:
  using View = nvbase::BlobTypedC<uint8_t>;

  NvDataRef() = default;
  NvDataRef(View view, std::any owner);
  NvDataRef(const NvDataRef& other) = default;
  NvDataRef& operator=(const NvDataRef& other) = default;
  NvDataRef(NvDataRef&& other) noexcept;
  NvDataRef& operator=(NvDataRef&& other) noexcept;

  // The view, or null for an empty reference.
  const View* ViewGet() const { return view_ ? &*view_ : nullptr; }
  uint64_t Size() const { return view_ ? view_->size : 0; }
  const uint8_t* Data() const { return view_ ? view_->data : nullptr; }
  const std::any& Owner() const { return owner_; }

 private:
  std::optional<View> view_;
  std::any owner_;
};

// A reference over a new shared vector of `size` bytes (a copy of `bytes`, zeros when null), owned
// through std::shared_ptr<NvByteVector>; an empty reference for size 0.
NvDataRef DataRefMakeShared(uint64_t size, const uint8_t* bytes);
// A reference to the caller's range with a copy of its owner (nothing is copied from the range).
NvDataRef DataRefMake(uint64_t size, const uint8_t* data, std::any owner);

// One item of packet (or codec) side data: its type and its bytes.
struct NvSideData {
  SideDataType type = SideDataType::EMPTY;
  NvDataRef data;
};

}  // namespace nvkit
