#include "src/complex/player/player_handler_base.h"

namespace nvkit::impl::handlers {

std::shared_ptr<const IClock> PlayerClockOf(const IData* events, bool readOnlyFirst) {
  if (readOnlyFirst)
    if (auto clock = DataObjectGet<const IClock>(events)) return clock;
  if (auto clock = DataObjectGet<IClock>(events)) return clock;
  return std::make_shared<ClockBasic>();
}

// The node may be held read-only (init props loaded from a scheme): the conversion gets a copy.
void PlayerConversionApply(IFormatConversion& conversion, const std::shared_ptr<INode>& initProps) {
  const std::shared_ptr<const INode> node =
      initProps ? initProps->ValueGetConst(NvKey("conversion_props")).value.ToConstNode() : nullptr;
  if (!node || node->ValuesEmpty()) return;
  conversion.ConversionSet(NvFormat::FromNode(node, nullptr, false),
                           NodeCopy(NvValue::FromConstObject(node), true, {}));
}

}  // namespace nvkit::impl::handlers
