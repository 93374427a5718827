// The video converter of a conversion line.
#include "QvNvMediaConverterVideo.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "ConversionProps.h"
#include "src/handlers/qv_bridge.win/qv_formats.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

namespace nvmediaconv {

namespace {
constexpr const char* kSource = "Submodules\\nvmedia\\QvNvMediaConverter\\QvNvMediaConverterVideo";
// Video by reference with data and objects, no audio.
constexpr eVxFrameClone kVideoClone = static_cast<eVxFrameClone>(eQvC_VideoRef | eQvC_Data | eQvC_Obj);

}  // namespace

QvNvMediaConverterVideo::QvNvMediaConverterVideo(const VX_VID_PROPS& target, IQvFrame* source, CoXMLNode* node) {
  Init(target, source, node);
}

QvNvMediaConverterVideo::~QvNvMediaConverterVideo() {
  // Reset comes first because its flush can still push a frame, which the clear then releases with
  // the rest.
  Reset();
  queue_.clear();
}

void QvNvMediaConverterVideo::Init(const VX_VID_PROPS& target, IQvFrame* source, CoXMLNode* node) {
  if (VidPropsEqual(&target, &target_, 2)) return;
  // The old converter is flushed before the new one exists, so its last frame stands in the queue
  // ahead of any frame in the new format.
  Reset();
  if (!VideoRequested(target)) return;
  const nvkit::QvVideoFormat mapped = nvkit::VideoFormatFromQv(VideoDescriptionGet(target, source));
  const nvkit::NvVideoFormat& formatVideo = mapped.format;
  // An empty pixel format means the target found no counterpart in the bridge; converter_ then
  // stays null.
  if (!VX_CHECK_AT(kSource, !formatVideo.pixel_format.empty())) return;
  const std::shared_ptr<nvkit::INode> settings = JsonSettingGet(node, u"nvmedia_conversion_props");
  auto converter = nvkit::impl::FormatConverterAV::Create(nvkit::NvFormat::FromVideo(&formatVideo), settings, nullptr);
  auto extracted = nvkit::ExtractVideo(source, nullptr, 0, std::nullopt);
  source_ = extracted ? extracted.Value() : nullptr;
  converter->ConverterInit(source_);
  converter_ = std::move(converter);
  target_ = target;
}

// queue_ and target_ are left alone, so finished frames can still be fetched afterwards. The flush
// has to precede ConverterClose, and a second call finds no converter and changes nothing.
void QvNvMediaConverterVideo::Reset() {
  if (converter_) {
    if (auto pending = converter_->ConverterFlush()) Queue(pending, false);
    converter_->ConverterClose();
    converter_.reset();
  }
  source_.reset();
}

void QvNvMediaConverterVideo::Queue(const std::shared_ptr<const nvkit::IMediaFrame>& frame, bool match) {
  auto rQvFrame = nvkit::CreateQvFrame(frame, QvFactory_Get(), true);
  if (!VX_CHECK_TEXT_AT(kSource, rQvFrame.HasValue(), "!rQvFrame.HasError()")) return;
  if (match) MatchFourcc(rQvFrame.Value(), target_.fccType);
  queue_.push_back(rQvFrame.Value());
}

QvNvMediaConverterVideo::PutResult QvNvMediaConverterVideo::PutFrame(IQvFrame* source, CoXMLNode* node) {
  if (!source) return {};
  CComPtr<IQvFrame> clone = FrameClone(source, kVideoClone);
  // With no converter the clone goes to the output queue as it came, and the default PutResult
  // reports S_FALSE with no frame.
  if (!converter_) {
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Warning, "QvNvMediaConverterVideo::PutFrame", u"Video convert is not initialized, %s",
                FrameToStr(source, text));
      if (clone) queue_.push_back(clone);
    return {};
  }
  // source_ still holds the frame of the previous call, or the one from Init; it is replaced only
  // once this extraction has succeeded.
  auto rMediaFrame = nvkit::ExtractVideo(clone, source_, 0, std::nullopt);
  if (!VX_CHECK_TEXT_AT(kSource, rMediaFrame.HasValue(), "!rMediaFrame.HasError()")) {
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Error, "QvNvMediaConverterVideo::PutFrame", u"nvkit::ExtractVideo(%s) error_code=%d",
                FrameToStr(clone, text), rMediaFrame.Error().value());
    return {HrFromError(rMediaFrame.Error()), nullptr};
  }
  const std::shared_ptr<nvkit::INode> hints = JsonSettingGet(node, u"put_frame_hints");
  source_ = rMediaFrame.Value();
  nvkit::MediaFrames collected;
  auto rConvertedFrames = converter_->ConvertFrame(source_, hints, collected);
  if (!VX_CHECK_TEXT_AT(kSource, rConvertedFrames.KindGet() != decltype(rConvertedFrames)::Kind::kError,
                         "!rConvertedFrames.HasError()"))
    return {HrFromError(rConvertedFrames.Error()), nullptr};
  // An empty result is no error: nothing is queued and the call still answers S_OK. One input may
  // also give several frames, queued in their order.
  if (rConvertedFrames)
    for (const auto& converted : rConvertedFrames.Value()) Queue(converted, true);
  return {S_OK, source_};
}

// Changes the tag in one case only: HDYC is requested and the frame says UYVY. A requested UYVY,
// or a frame of another format, returns before the write. Testing the request first avoids reading
// the properties for other targets.
void QvNvMediaConverterVideo::MatchFourcc(IQvFrame* frame, eQvCC requested) {
  VX_AV_PROPS props{};
  if (requested != eQvCC_HDYC || FAILED(frame->QvAVPropsGet(&props, nullptr)) || props.vidProps.fccType != eQvCC_UYVY)
    return;
  props.vidProps.fccType = eQvCC_HDYC;
  frame->QvAVPropsSet(&props, nullptr);
}

HRESULT QvNvMediaConverterVideo::GetFrame(IQvFrame** out, bool remove) {
  if (queue_.empty()) return S_FALSE;
  // This reference keeps the frame alive past pop_front. Without `remove` the next call sees the
  // same frame again; with `remove` and no `out` the frame is simply discarded.
  CComPtr<IQvFrame> front = queue_.front();
  if (remove) queue_.pop_front();
  if (!out) return S_OK;
  return front.QueryInterface(out);
}

void QvNvMediaConverterVideo::StatGet(CoXMLNode* node) const {
  if (!VX_CHECK_TEXT_AT(kSource, node, "_pXmlStatNode")) return;
  XMLNodePtr held;
  held.Set(node);
  VidPropsToNode(held, &target_, false);
  StatSet(node, u"out_buffer_size", std::to_string(queue_.size()));
  if (converter_) StatNodeValuesSet(node, converter_->ConverterInfoGet(nvkit::NvKeyPath()));
}

}  // namespace nvmediaconv
