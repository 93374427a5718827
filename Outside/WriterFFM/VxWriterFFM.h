// The encoder module's back-end class VxWriterFFM: configured with a destination and the writer's
// parameter text, started on the source's sender, it encodes and muxes the frames it receives on
// a thread of its own behind a queue of "video.buffers" frames. When the queue is full a frame
// waits for room, or with "video.drop_frames" is dropped (0x00040257). Close finishes the file.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "WFFOutput.h"
#include "WFFParams.h"
#include "atlcom.h"

CORVANE_CLASS_ID(VxWriterFFM, "6E9E7A13-D43A-4E1F-B1CB-856B860300DA");

namespace corvane::writerffm {

inline constexpr HRESULT kFrameDropped = static_cast<HRESULT>(0x00040257);
// From this size on a block of the process is mapped on its own once a writer exists: the H.264
// encoder's picture buffers (2 MiB and more) and its larger tables are, and so are the decoders'
// pooled picture planes (a 1080 chroma plane is half a megabyte); small objects stay in the heaps.
inline constexpr int kMappedBlockBytes = 128 << 10;
// How often a running recording hands the pages freed inside the heaps back to the system.
inline constexpr std::chrono::seconds kFreedMemoryReturnEvery{60};

class ATL_NO_VTABLE CVxWriterFFM : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CVxWriterFFM, &CLSID_VxWriterFFM>,
                                   public IVxObject_I,
                                   public IVxObject,
                                   public IVxWriter,
                                   public IVxPropsImpl<CVxWriterFFM, IVxProps>,
                                   public IVxReceiver_I,
                                   public IQvWriter {
  using Props = IVxPropsImpl<CVxWriterFFM, IVxProps>;

 public:
  BEGIN_COM_MAP(CVxWriterFFM)
  COM_INTERFACE_ENTRY(IVxObject_I)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY(IVxReceiver_I)
  COM_INTERFACE_ENTRY(IQvWriter)
  END_COM_MAP()

  CVxWriterFFM();
  ~CVxWriterFFM();
  void FinalRelease();

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown* _pReceiver) override;
  STDMETHOD(Close)() override;
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState* _peState, IUnknown** _ppReceiver) override;
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }

  // ---- IVxObject: the name, the state and the close ----
  STDMETHOD(ObjectNameSet)(BSTR _bsName) override;
  STDMETHOD(ObjectNameGet)(BSTR* _pbsName) override;
  STDMETHOD(ObjectStart)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectClose)() override { return Close(); }
  STDMETHOD(ObjectStateGet)(eVxState* _peState) override { return StateGet(_peState, nullptr); }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }

  // ---- IVxWriter ----
  STDMETHOD(WriterNameSet)(BSTR _bsName, BSTR _bsProps) override;
  STDMETHOD(WriterNameGet)(BSTR* _pbsName) override;
  STDMETHOD(WriterSkip)(DOUBLE) override { return E_NOTIMPL; }

  // ---- IVxReceiver_I ----
  STDMETHOD(MediaReceive)(BSTR _bsChannel, IUnknown* _pSender, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  // ---- IQvWriter ----
  STDMETHOD(WriterGet)(BSTR* _pbsPath, BSTR* _pbsOptions) override;

  // ---- IVxProps: the catalog and the questions of the writer before the tree ----
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  // "_test.hold" true holds the encoding thread before its next frame (a test seam); the
  // "multiple-senders-info::" keys describe the channels of a recording with several senders.
  HRESULT OnSetMProps(BSTR name, BSTR value);

 private:
  enum class eRun { Idle, Running, Closed };

  HRESULT OutputOpen(const std::vector<WffChannelFormat>& channels);
  // With several senders: the channels that "multiple-senders-info" describes, once it describes
  // as many as there are senders (empty before); `frame` gives a pixel format none names.
  std::vector<WffChannelFormat> ChannelsRead(const VX_VID_PROPS& frame);
  // Opens the output for the first frame: from the sender's format, the frame's, or (several
  // senders) the channels' once they are described; false when the thread is to end.
  HRESULT OutputOpenFor(const VX_AV_PROPS& frame);
  // The sound an output opens with for a source of `source`: the source's when it has sound, else
  // the sender's, else the format the parameters ask for (its missing half 2 channels or 48 kHz),
  // else 48 kHz stereo, noted as guessed (the first frame with sound opens the output again).
  VX_AUD_PROPS SoundFormatOf(const VX_AUD_PROPS& source);
  // Opens the output again for a first frame whose picture is not of the format it was opened for,
  // or that brings sound (`hasSound`) to an output opened without.
  HRESULT OutputFitTo(const VX_AV_PROPS& frame, bool hasSound);
  // Removes the file of a recording that wrote nothing.
  void EmptyFileRemove();
  // Hands the memory the allocator keeps of the freed encoders back to the system.
  static void FreedMemoryReturn();
  // FreedMemoryReturn once `kFreedMemoryReturnEvery` has passed since the last (the encoding thread).
  void FreedMemoryReturnWhenDue();
  // Keeps the process's memory out of transparent huge pages (see the definition).
  static void HugePagesOff();
  // Keeps the allocator mapping every block of `kMappedBlockBytes` or more on its own (see the
  // definition).
  static void LargeBlocksMapped();
  // The output channel of a frame ("channel_id" with several senders), -1 for none.
  int ChannelOf(IVxFrame_I* frame);
  // The encoding thread and its steps for one frame.
  void EncodeLoop();
  HRESULT FrameEncode(IVxFrame_I* frame);
  void StatsUpdate();
  // The first failure of the encoding, kept for the next call.
  HRESULT FailureGet();

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<CComPtr<IVxFrame_I>> m_queue;
  std::thread m_thread;
  eRun m_eRun = eRun::Idle;
  bool m_bEnding = false;
  bool m_bHeld = false;
  HRESULT m_hrFailure = S_OK;
  int64_t m_nDropped = 0;
  int64_t m_nReceived = 0;

  std::u16string m_name;        // the object's name
  std::u16string m_destination;
  std::u16string m_params;
  WffParams m_config;
  bool m_bConfigured = false;
  WffOutput m_output;           // used by the encoding thread while it runs
  std::chrono::steady_clock::time_point m_lastReturn;  // the encoding thread's last FreedMemoryReturn
  VX_VID_PROPS m_senderVideo{};
  VX_AUD_PROPS m_senderAudio{};
  bool m_soundGuessed = false;  // the output's sound format was not told by the source
  std::vector<std::string> m_channelIds;  // the output's channels, in stream order
};

}  // namespace corvane::writerffm
