// Saved frame blocks through QvLoad: the input either is a block itself, or edits a valid block of
// a frame with a picture, sound and side data (offset and byte pairs, then a cut), so that the
// fuzzer reaches past the magic at once. A loaded frame is read back and saved again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"

namespace {

LONGLONG Addr(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(p)); }

CComPtr<IQvFrame> NewFrame(eQvCC fcc, LONG width, LONG height, LONG channels) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.dblRate = 25.0;
  props.audProps.nChannels = channels;
  props.audProps.nSamplesPerSec = channels ? 48000 : 0;
  props.audProps.nBitsPerSample = channels ? 16 : 0;
  std::vector<SHORT> sound(static_cast<size_t>(channels) * 64, 100);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, channels ? 64 : 0, channels ? Addr(sound.data()) : 0, &made,
                                        nullptr);
  return CComQIPtr<IQvFrame>(made).p;
}

const std::vector<BYTE>& ValidBlock() {
  static const std::vector<BYTE> block = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IQvFrame> frame = NewFrame(eQvCC_I420, 16, 8, 2);
    CComQIPtr<IQvSideData> side(frame);
    if (side) {
      side->QvStrSet(CComBSTR(u"name"), CComBSTR(u"value"));
      const BYTE bytes[3] = {1, 2, 3};
      side->QvDataSet(CComBSTR(u"blob"), 3, Addr(bytes));
    }
    LONG size = 0;
    LONGLONG data = 0;
    std::vector<BYTE> out;
    if (frame && SUCCEEDED(frame->QvSave(&size, &data, eQvC_Full)) && data) {
      const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(data));
      out.assign(p, p + size);
      CoTaskMemFree(reinterpret_cast<void*>(static_cast<uintptr_t>(data)));
    }
    return out;
  }();
  return block;
}

void Exercise(const std::vector<BYTE>& block, eVxFrameClone kind) {
  static CComPtr<IQvFrame> target = NewFrame(eQvCC_UYVY, 8, 4, 0);
  CComPtr<IQvFrame> frame = NewFrame(eQvCC_UYVY, 8, 4, 0);
  if (!frame || block.empty()) return;
  if (FAILED(frame->QvLoad(static_cast<LONG>(block.size()), Addr(block.data()), kind))) return;
  QV_FRAME_INFO info{};
  frame->QvAllGet(&info);
  volatile BYTE sum = 0;
  if (info.lpVideo && info.cbVideo > 0) sum += reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(info.lpVideo))[info.cbVideo - 1];
  if (info.lpAudio && info.cbAudio > 0) sum += reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(info.lpAudio))[info.cbAudio - 1];
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  LONG size = 0;
  LONGLONG data = 0;
  if (SUCCEEDED(frame->QvSave(&size, &data, eQvC_Full)) && data) {
    target->QvLoad(size, data, eQvC_Full);
    CoTaskMemFree(reinterpret_cast<void*>(static_cast<uintptr_t>(data)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<BYTE>& valid = ValidBlock();
  if (size < 1 || size > (1u << 20) || valid.empty()) return 0;
  const eVxFrameClone kinds[] = {eQvC_Full, eQvC_Data, eQvC_Audio, eQvC_Video};
  const eVxFrameClone kind = kinds[(data[0] >> 1) & 3];
  std::vector<BYTE> block;
  if (data[0] & 1) {
    block.assign(data + 1, data + size);
  } else {
    // Edits: little-endian 16-bit offset and a byte, then the last two bytes (if any) cut the block.
    block = valid;
    size_t i = 1;
    for (; i + 3 <= size; i += 3) {
      const size_t at = (data[i] | (data[i + 1] << 8)) % block.size();
      block[at] = data[i + 2];
    }
    if (i + 2 <= size) {
      const size_t cut = (data[i] | (data[i + 1] << 8)) % (block.size() + 1);
      if (cut) block.resize(block.size() - cut % 64);
    }
  }
  Exercise(block, kind);
  return 0;
}
