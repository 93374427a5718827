/*
 * Builds packets that own copies of the codec data and coded bytes given to them, and hands their
 * records out again. Create fills an object before anyone else can see it; after that the public
 * methods take the lock, and InfoSetLocked relies on its caller for it. Addresses in the returned
 * records point into the packet's own buffers, so they last no longer than the packet.
 */
#include "QvPacket.h"

#include <cstring>

namespace corvane::runtime {
namespace {

// For example, 3003 ticks of 1/90000 give 333666.67, returned as 333667. Without a positive time
// base, as in a packet made with no stream record, the ticks pass through.
LONGLONG ToRefTime(LONGLONG ticks, LONG num, LONG den) {
  if (num <= 0 || den <= 0) return ticks;
  // 100 ns units, rounded half away from zero, in long double to keep large tick counts exact enough.
  const long double value = static_cast<long double>(ticks) * 10000000.0L * num / den;
  return static_cast<LONGLONG>(value < 0 ? value - 0.5L : value + 0.5L);
}

LONGLONG Address(const std::vector<BYTE>& bytes) {
  return bytes.empty() ? 0 : static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(bytes.data()));
}

}  // namespace

CQvPacket::~CQvPacket() { SysFreeString(m_stream.bsCodecNameOrTag); }

HRESULT CQvPacket::Create(const VX_STREAM_INFO* stream, const VX_PACKET_INFO* packet, IQvPacket** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if ((stream && stream->cbCodecData < 0) || (packet && packet->cbData < 0)) return E_INVALIDARG;
  CComObject<CQvPacket>* object = nullptr;
  HRESULT hr = CComObject<CQvPacket>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  // The new object starts with no references; the holder takes the first, so every early return
  // below destroys it.
  CComPtr<IQvPacket> holder(object);
  if (stream) {
    object->m_stream = *stream;
    // The copied record still holds the caller's string, which the destructor would free if the
    // allocation below failed.
    object->m_stream.bsCodecNameOrTag = nullptr;
    if (stream->bsCodecNameOrTag) {
      object->m_stream.bsCodecNameOrTag = SysAllocString(stream->bsCodecNameOrTag);
      if (!object->m_stream.bsCodecNameOrTag) return E_OUTOFMEMORY;
    }
    const BYTE* codec = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(stream->lpCodecData));
    // A size without a pointer asks for a zeroed buffer of that size.
    if (stream->cbCodecData > 0) {
      if (codec)
        object->m_codecData.assign(codec, codec + stream->cbCodecData);
      else
        object->m_codecData.assign(static_cast<size_t>(stream->cbCodecData), 0);
    }
    object->m_stream.lpCodecData = Address(object->m_codecData);
    object->m_stream.cbCodecData = static_cast<LONG>(object->m_codecData.size());
  }
  if (packet) {
    hr = object->InfoSetLocked(*packet);
    if (FAILED(hr)) return hr;
  }
  *out = holder.Detach();
  return S_OK;
}

HRESULT CQvPacket::InfoSetLocked(const VX_PACKET_INFO& info) {
  if (info.cbData < 0) return E_INVALIDARG;
  const BYTE* data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(info.lpData));
  // The same bytes set again (the caller filled the packet's own buffer) are kept as they are.
  if (!(data && data == m_data.data() && static_cast<size_t>(info.cbData) == m_data.size())) {
    // The copy is built aside and then swapped in, so a source lying inside m_data stays readable
    // meanwhile. The swap ends the life of addresses handed out earlier.
    std::vector<BYTE> bytes;
    if (data)
      bytes.assign(data, data + info.cbData);
    else
      bytes.assign(static_cast<size_t>(info.cbData), 0);
    m_data.swap(bytes);
  }
  m_info = info;
  m_info.lpData = Address(m_data);
  m_info.cbData = static_cast<LONG>(m_data.size());
  return S_OK;
}

STDMETHODIMP CQvPacket::PacketInfoGet(VX_PACKET_INFO* _pPacketInfo) {
  if (!_pPacketInfo) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *_pPacketInfo = m_info;
  return S_OK;
}

STDMETHODIMP CQvPacket::PacketInfoSet(VX_PACKET_INFO* _pPacketInfo) {
  if (!_pPacketInfo) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  return InfoSetLocked(*_pPacketInfo);
}

STDMETHODIMP CQvPacket::PacketStreamInfoGet(VX_STREAM_INFO* _pStreamInfo) {
  if (!_pStreamInfo) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *_pStreamInfo = m_stream;
  if (m_stream.bsCodecNameOrTag) {
    // The caller gets its own string, while lpCodecData still points into this packet.
    _pStreamInfo->bsCodecNameOrTag = SysAllocString(m_stream.bsCodecNameOrTag);
    if (!_pStreamInfo->bsCodecNameOrTag) return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CQvPacket::PacketTimeGet(LONGLONG* _prtStart, LONGLONG* _prtEnd) {
  std::lock_guard<std::mutex> guard(m_lock);
  const LONG num = m_stream.raTimeBase.nNum, den = m_stream.raTimeBase.nDen;
  if (_prtStart) *_prtStart = ToRefTime(m_info.llPts, num, den);
  // The sum is converted, not the duration alone, so the end equals the start of a packet that
  // follows directly, with no rounding gap.
  if (_prtEnd) *_prtEnd = ToRefTime(m_info.llPts + m_info.llDuration, num, den);
  return S_OK;
}

}  // namespace corvane::runtime
