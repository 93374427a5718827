#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {

nvbase::NvResult<AVBufferRefPtr> HwDeviceContextCreate(AVHWDeviceType type, const std::string& device,
                                                       const std::shared_ptr<const INode>& options, int32_t flags) {
  AvBaseEnsure();
  const AVDictionaryPtr dictionary = DictFromNode(options);
  AVBufferRef* context = nullptr;
  const int result =
      av_hwdevice_ctx_create(&context, type, device.empty() ? nullptr : device.c_str(), dictionary.get(), flags);
  if (result < 0) return AVErrorCode(result);
  return AVBufferRefPtr(context);
}

AVHWDeviceType HwDeviceTypeByName(const std::optional<std::string>& name) {
  return name ? av_hwdevice_find_type_by_name(name->c_str()) : AV_HWDEVICE_TYPE_NONE;
}

std::string HwDeviceTypeName(AVHWDeviceType type) {
  const char* name = av_hwdevice_get_type_name(type);
  return name ? name : "";
}

}  // namespace nvkit::av_lib
