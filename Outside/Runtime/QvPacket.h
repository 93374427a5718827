// Coded packets of the frame factory's buffer allocator: the stream and packet records with copies of
// the codec data and of the packet's bytes.
#pragma once
#include <mutex>
#include <vector>

#include "TypeLib/Quorvel.h"
#include "atlcom.h"

namespace corvane::runtime {

class ATL_NO_VTABLE CQvPacket : public CComObjectRootEx<CComMultiThreadModel>, public IQvPacket {
 public:
  DECLARE_NOT_AGGREGATABLE(CQvPacket)
  BEGIN_COM_MAP(CQvPacket)
  COM_INTERFACE_ENTRY(IQvPacket)
  END_COM_MAP()

  ~CQvPacket();
  // A packet with copies of both records (either may be null); the packet's data pointer names its own copy.
  static HRESULT Create(const VX_STREAM_INFO* stream, const VX_PACKET_INFO* packet, IQvPacket** out);

  // Copies of the records; the codec name of the stream record is a new text that the caller frees.
  STDMETHOD(PacketInfoGet)(VX_PACKET_INFO* _pPacketInfo) override;
  STDMETHOD(PacketInfoSet)(VX_PACKET_INFO* _pPacketInfo) override;
  STDMETHOD(PacketStreamInfoGet)(VX_STREAM_INFO* _pStreamInfo) override;
  // Presentation start and end in 100 ns units of the stream's time base (ticks as they are without one).
  STDMETHOD(PacketTimeGet)(LONGLONG* _prtStart, LONGLONG* _prtEnd) override;

 private:
  HRESULT InfoSetLocked(const VX_PACKET_INFO& info);

  std::mutex m_lock;
  VX_STREAM_INFO m_stream{};  // bsCodecNameOrTag owned; lpCodecData points into m_codecData
  std::vector<BYTE> m_codecData;
  VX_PACKET_INFO m_info{};  // lpData points into m_data
  std::vector<BYTE> m_data;
};

}  // namespace corvane::runtime
