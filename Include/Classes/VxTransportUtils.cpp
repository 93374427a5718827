/*
 * Stateless helpers for frames, senders and receiver pointers. The packet shift and the mask
 * lookup both go through a frame's side data, while the track filler compares a frame with the
 * wanted properties and adds blank video or silence where a track is missing. The COM helpers come
 * in pairs: one thread writes an interface into a stream, another rebuilds a usable pointer from
 * it. Results come back as referenced pointers that the caller must release.
 */
#include "Classes/VxTransportUtils.h"

#include <cmath>
#include <cstring>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "XML/XMLProps.h"
#include "com/marshal.h"

namespace {

constexpr char kSource[] = "Include\\Classes\\VxTransportBase";
constexpr LONGLONG kNoTime = static_cast<LONGLONG>(0x8000000000000000ull);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

bool VideoValid(const VX_VID_PROPS& v) {
  if (v.eVideoFormat == static_cast<eVxVideoFormat>(94)) return false;  // eVxVF_Disabled
  // A positive format is enough by itself; otherwise width, height and fourcc must all be given.
  // Height is tested against zero only, so a negative one passes.
  return v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0);
}

bool AudioValid(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  // The bit depth may be negative (-32), so size calculations must take its absolute value.
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

// With a null frame the side data is the factory's own, so callers given no frame work on that
// instead of failing.
CComPtr<IQvSideData> SideOf(IUnknown* frame) {
  CComQIPtr<IQvSideData> side(frame ? frame : static_cast<IUnknown*>(QvFactory_Get()));
  return CComPtr<IQvSideData>(side);
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
LONGLONG RoundHalfAway(double value) {
  const double r = value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
  // The test is negated so that NaN, which fails both comparisons, is caught too; casting such a
  // value to an integer would be undefined.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) return kNoTime;
  return static_cast<LONGLONG>(r);
}

}  // namespace

HRESULT EncodedPacketsTimeShift(IUnknown* frame, LONGLONG offset) {
  if (offset == kNoTime) return E_INVALIDARG;
  CComPtr<IQvSideData> side = SideOf(frame);
  if (!side) return S_OK;
  for (LONG index = 0;; ++index) {
    CComBSTR name;
    CComPtr<IUnknown> object;
    // The number of objects isn't asked for: the first failed or empty index ends the walk.
    if (FAILED(side->QvObjGetByIndex(index, &name, &object, 0)) || !object) break;
    CComQIPtr<IQvPacket> packet(object);
    if (!packet || !name.m_str) continue;
    if (std::u16string_view(name.m_str).find(u".encoded_packet") == std::u16string_view::npos) continue;
    VX_PACKET_INFO info{};
    VX_STREAM_INFO stream{};
    if (FAILED(packet->PacketInfoGet(&info))) continue;
    packet->PacketStreamInfoGet(&stream);
    // The codec name arrives as a BSTR owned by this code, so it is freed for each packet.
    if (stream.bsCodecNameOrTag) SysFreeString(stream.bsCodecNameOrTag);
    LONGLONG shift = offset;
    // The offset is in 100 ns units and packet times are in the stream's time base. With 1/90000,
    // an offset of 400000 (40 ms) becomes 400000 * 90000 / 10000000 = 3600 ticks. Without a usable
    // time base the offset is added unscaled.
    if (stream.raTimeBase.nNum >= 1 && stream.raTimeBase.nDen >= 1)
      shift = RoundHalfAway(static_cast<double>(offset) * stream.raTimeBase.nDen / (10000000.0 * stream.raTimeBase.nNum));
    // An unset time must stay unset; adding to the marker would turn it into an ordinary time.
    if (info.llDts != kNoTime) info.llDts += shift;
    if (info.llPts != kNoTime) info.llPts += shift;
    packet->PacketInfoSet(&info);
  }
  return S_OK;
}

HRESULT FrameMaskGet(IUnknown* frame, IVxFrame_I** mask) {
  if (!mask) return E_POINTER;
  *mask = nullptr;
  CComPtr<IQvSideData> side = SideOf(frame);
  if (!side) return E_NOINTERFACE;
  CComPtr<IUnknown> object;
  const HRESULT hr = side->QvObjGet(CComBSTR(u"mask"), &object, 1);
  if (FAILED(hr)) return hr;
  if (!object) return kNotFound;
  return object->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(mask));
}

HRESULT FrameFillMissingTracks(IUnknown* frameIn, const VX_AV_PROPS* wanted, IVxFrame_I** result) {
  if (!wanted) {
    VX_ASSERT_AT(kSource, wanted);
    return S_FALSE;
  }
  const bool wantVideo = VideoValid(wanted->vidProps);
  const bool wantAudio = AudioValid(wanted->audProps);
  // Both S_FALSE exits leave *result unwritten, so callers must check for S_OK, not just for
  // success, before using it.
  if (!wantVideo && !wantAudio) return S_FALSE;
  if (!result) return E_POINTER;
  *result = nullptr;
  CComQIPtr<IQvFrame> frame(frameIn);
  if (!frame) return E_UNEXPECTED;
  QV_FRAME_INFO info{};
  FrameAVPropsGet(&info, frame);
  CComPtr<IQvFrame> current(frame);
  const VX_VID_PROPS& video = info.avProps.vidProps;
  // A picture held on the GPU may have few or no bytes in memory, so a small size counts as
  // missing only when no GPU flag is set.
  const bool lacksVideo =
      !VideoValid(video) || (info.cbVideo < 4 && video.eGPUFlags == static_cast<eGPUTextureFormat>(0));
  if (wantVideo && lacksVideo) {
    IQvFactory* factory = QvFactory_Get();
    if (!factory) return E_UNEXPECTED;
    VX_AV_PROPS props = info.avProps;
    props.vidProps = wanted->vidProps;
    CComPtr<IUnknown> made;
    // The new frame takes over the sound of the old one; info.lpAudio stays usable here because
    // `frame` still holds the source.
    const HRESULT hr = factory->QvFrameCreateFromMem(&props, 0, info.lAudioSamples, info.lpAudio, &made, nullptr);
    if (FAILED(hr)) return hr;
    CComQIPtr<IQvFrame> qv(made);
    if (!qv) return E_UNEXPECTED;
    // The new frame is created without a time, so the original's is copied over.
    qv->QvTimeSet(&info.mTime);
    current = qv;
  }
  const bool lacksAudio = !AudioValid(info.avProps.audProps) || info.cbAudio < 4;
  if (wantAudio && lacksAudio) {
    const VX_AUD_PROPS& a = wanted->audProps;
    const double duration = static_cast<double>(info.mTime.rtEndTime - info.mTime.rtStartTime);
    // Silence lasts as long as the frame: 40 ms at 48000 Hz is 1920 samples, and with 2 channels
    // of 16 bits 7680 bytes. A zero or negative duration gives no positive size, and no sound is
    // added.
    const double samples = std::floor(a.nSamplesPerSec * duration / 10000000.0 + 0.5);
    const LONG bytesPerSample = (std::abs(a.nBitsPerSample) + 7) / 8;
    const double size = samples * a.nChannels * bytesPerSample;
    if (size > 0 && size < 2147483647.0) {
      VX_AUD_PROPS audio = a;
      // The silence comes with its loudness record, as decoded sound does.
      if (SUCCEEDED(current->QvAudioSet(&audio, static_cast<LONG>(size), 0))) FrameVuMetersRecalc(current);
    }
  }
  return current->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(result));
}

HRESULT FrameFillMissingSound(IUnknown* frame, const VX_AUD_PROPS& audio, IVxFrame_I** result) {
  // The zeroed video properties fail VideoValid, so only the audio branch can run.
  VX_AV_PROPS wanted{};
  wanted.audProps = audio;
  return FrameFillMissingTracks(frame, &wanted, result);
}

HRESULT SenderGetByName(BSTR name, IUnknown** sender) {
  if (!sender) return E_POINTER;
  *sender = nullptr;
  CComQIPtr<IVxSenders> senders(QvFactory_Get());
  if (!senders) return E_UNEXPECTED;
  senders->SendersGetCount(nullptr);  // refreshes the list
  CComPtr<IUnknown> object;
  const HRESULT hr = senders->SendersGet(name, &object);
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(sender));
}

bool StatActiveFrcAudioOnly(const XMLNodePtr& stat) {
  if (stat.IsEmpty()) return false;
  return XMLParse::PropsStringSet(stat, u"active_frc", u"audio_only_convert", true, false);
}

HRESULT CoMarshalToStream(IVxReceiver_I* receiver, IStream** stream) {
  if (!receiver) return E_INVALIDARG;
  if (!stream) return E_POINTER;
  return CoMarshalInterThreadInterfaceInStream(IID_IVxReceiver_I, receiver, stream);
}

HRESULT CoUnmarshalFromStream(IStream* stream, IVxReceiver_I** receiver) {
  if (!stream) return E_INVALIDARG;
  if (!receiver) return E_POINTER;
  // Unmarshalling reads from the current position, hence the rewind. The stream isn't released
  // here; that stays with the caller.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return CoUnmarshalInterface(stream, IID_IVxReceiver_I, reinterpret_cast<void**>(receiver));
}

HRESULT CoMarshalUnknownToStream(IUnknown* object, IStream** stream) {
  if (!object) return E_INVALIDARG;
  if (!stream) return E_POINTER;
  return CoMarshalInterThreadInterfaceInStream(IID_IUnknown, object, stream);
}

HRESULT CoUnmarshalSourceFromStream(IStream* stream, IVxSource** source) {
  if (!stream) return E_INVALIDARG;
  if (!source) return E_POINTER;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // The stream may have been written for IUnknown: CoUnmarshalInterface queries the rebuilt object
  // for the interface requested here.
  return CoUnmarshalInterface(stream, IID_IVxSource, reinterpret_cast<void**>(source));
}
