// The caption helpers on received data: a CDP as a "C708" item and GA94 user data as a "GA94"
// item of a frame, each of exactly the input's size, read for the CEA-608 word and the CDP, and
// the GA94 builder on the same bytes.
#include <cstdint>
#include <vector>

#include "Helpers/ClosedCaptions.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"

namespace {

// A frame holding one named item (its own copy of the input) and nothing else.
class ItemFrame : public CRefCounted<ItemFrame, corvane::test::FakeQvFrame> {
 public:
  ItemFrame(const char16_t* name, const uint8_t* data, size_t size) : name_(name), item_(data, data + size) {}
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* props, LONG*) override {
    *props = VX_AV_PROPS{};
    props->vidProps.eVideoFormat = eVxVF_NTSC;
    return S_OK;
  }
  STDMETHOD(QvDataGet)(BSTR name, LONG* size, LONGLONG* address) override {
    if (std::u16string_view(name) != name_ || item_.empty()) return E_FAIL;
    *size = static_cast<LONG>(item_.size());
    *address = reinterpret_cast<LONGLONG>(item_.data());
    return S_OK;
  }

 private:
  std::u16string_view name_;
  std::vector<uint8_t> item_;
};

void Read(const char16_t* name, const uint8_t* data, size_t size) {
  CComPtr<ItemFrame> frame;
  frame.Attach(new ItemFrame(name, data, size));
  DWORD word = 0;
  WORD counter = 0;
  CBLOBHolder<CHeapAlloc>* cdp = nullptr;
  QvFrame_CCGet(frame, &word, &cdp, &counter);
  if (cdp) cdp->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Read(u"C708", data, size);
  Read(u"GA94", data, size);
  if (size > 0) {
    std::vector<BYTE> userData(data, data + size);
    VxCC::FreeCDPPacket(VxCC::AllocCDPPacketGA94(userData.data(), 1, eVxVF_HD1080_50i, userData.size()));
  }
  return 0;
}
