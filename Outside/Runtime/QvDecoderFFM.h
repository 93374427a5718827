// The MJPEG decoder (class QvDecoderFFM) over libavcodec: one coded picture in, one frame of the
// factory out, as UYVY. With "yuv.convert_jpeg_range" false (the sink's setting) the full-range
// values of JPEG pictures are kept as they are; otherwise they are scaled to video range.
#pragma once
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace corvane::runtime {

class ATL_NO_VTABLE CQvDecoderFFM : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CQvDecoderFFM, &CLSID_QvDecoderFFM>,
                                    public IQvDecoder,
                                    public IVxPropsImpl<CQvDecoderFFM, IQvProps> {
 public:
  BEGIN_COM_MAP(CQvDecoderFFM)
  COM_INTERFACE_ENTRY(IQvDecoder)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxProps, IQvProps)
  END_COM_MAP()

  CQvDecoderFFM();
  ~CQvDecoderFFM();

  // Closes the decoder (a later packet opens it again).
  STDMETHOD(DecoderReserved3)() override;
  // Decodes the packet's bytes; S_OK with the frame (times from the packet), S_FALSE and no frame
  // when the codec gives none, the failure otherwise. E_NOTIMPL for a codec other than "mjpeg".
  STDMETHOD(DecoderDecode)(IQvPacket* _pPacket, LONGLONG _llParam, LONG _nFlags, IUnknown** _ppFrame,
                           BSTR _bsProps) override;

 private:
  void Close();
  HRESULT Open();
  HRESULT FrameMake(const AVFrame* picture, const VX_STREAM_INFO& stream, const VX_PACKET_INFO& packet,
                    IUnknown** out);

  CRITICAL_SECTION* Lock() { return &m_cs; }
  CRITICAL_SECTION m_cs;  // one packet at a time
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
};

}  // namespace corvane::runtime
