#include "nvkit/media/OutputStart.h"

#include "nvkit/base/NvError.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/containers/ActiveHandler.h"

namespace nvkit {

namespace {

// The factory the handler asks for the link of each new output stream.
IActiveOutput::LinkFactory LinkFactoryMake(ILink::DataCallback callback, std::shared_ptr<void> owner) {
  return [callback = std::move(callback),
          owner = std::move(owner)](const std::shared_ptr<const IMediaObject>& stream)
             -> std::optional<std::shared_ptr<ILink>> {
    INode::Batch none;
    const std::shared_ptr<INode> name = NodeCreateMap(none, ObjectLinkName(stream));
    auto link = ActiveLinkCreate(callback, name, ILink::Info{}, {}, owner);
    return link.HasValue() ? std::move(link).Value() : std::shared_ptr<ILink>();
  };
}

std::error_code OutputStartWithFactory(const std::shared_ptr<IObject>& object, IActiveOutput::LinkFactory factory) {
  const auto handler = QueryPtr<IActiveHandler>(object);
  if (!handler) return make_error_code(NvError::InvalidCast);
  return handler->OutputStart(std::move(factory), {}, std::nullopt);
}

bool Holds(const std::shared_ptr<const IMediaObject>& object, NvObjectType type) {
  return (static_cast<int32_t>(object->ObjectTypeGet()) & static_cast<int32_t>(type)) != 0;
}

}  // namespace

ILink::DataCallback MediaTypeDispatcher(ILink::DataCallback video, ILink::DataCallback audio,
                                        ILink::DataCallback other) {
  return [video = std::move(video), audio = std::move(audio), other = std::move(other)](
             const ILink::Info* info, const std::shared_ptr<const IMediaObject>& object,
             std::optional<uint64_t> extra) {
    std::optional<ILink::OnDataRes> answer;
    const bool isVideo = !object || Holds(object, NvObjectType::Video);
    const bool isAudio = !object || Holds(object, NvObjectType::Audio);
    const bool isOther = !object || (!Holds(object, NvObjectType::Video) && !Holds(object, NvObjectType::Audio));
    if (video && isVideo) answer = video(info, object, extra);
    if (audio && isAudio) answer = audio(info, object, extra);
    if (other && isOther) answer = other(info, object, extra);
    return answer;
  };
}

std::error_code OutputStartWithCallback(const std::shared_ptr<IObject>& object, ILink::DataCallback callback,
                                        std::shared_ptr<void> owner) {
  return OutputStartWithFactory(object, LinkFactoryMake(std::move(callback), std::move(owner)));
}

std::error_code OutputStartByMediaType(const std::shared_ptr<IObject>& object, ILink::DataCallback video,
                                       ILink::DataCallback audio, ILink::DataCallback other,
                                       std::shared_ptr<void> owner) {
  ILink::DataCallback dispatcher = MediaTypeDispatcher(std::move(video), std::move(audio), std::move(other));
  return OutputStartWithFactory(object, LinkFactoryMake(std::move(dispatcher), std::move(owner)));
}

}  // namespace nvkit
