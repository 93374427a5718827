// Overlay blocks and groups saved to and restored from property nodes: one map node per block or
// group with its placement, audio level, name, props, kind, state, picture and media source, and
// the members of a group in an array under "blocks".
#pragma once
#include <memory>
#include <string>

#include "src/complex/overlay/overlay_types.h"

namespace nvkit::impl {

// Write into the given node when it is a map node, else into a new one; the node written.
std::shared_ptr<INode> BlockToState(const std::shared_ptr<const IOverlayBlock>& block,
                                    const std::shared_ptr<INode>& node);
std::shared_ptr<INode> GroupToState(const std::shared_ptr<const IOverlayGroup>& group,
                                    const std::shared_ptr<INode>& node);
nvbase::NvResult<std::shared_ptr<IOverlayBlock>> BlockFromState(const std::shared_ptr<const INode>& node);
nvbase::NvResult<std::shared_ptr<IOverlayGroupPrivate>> GroupFromState(const std::shared_ptr<const INode>& node);

std::shared_ptr<INode> OverlayPropsToNode(const OverlayProps& props, const std::shared_ptr<INode>& node);
nvbase::NvResult<OverlayProps> OverlayPropsFromNode(const std::shared_ptr<const INode>& node);
std::shared_ptr<INode> OverlayRectToNode(const OverlayRect& rect, const std::shared_ptr<INode>& node);
OverlayRect OverlayRectFromNode(const std::shared_ptr<const INode>& node);
std::shared_ptr<INode> AlphaBlendingToNode(const AlphaBlending& alpha, const std::shared_ptr<INode>& node);
AlphaBlending AlphaBlendingFromNode(const std::shared_ptr<const INode>& node);
std::shared_ptr<INode> AudioLevelToNode(const AudioLevel& level, const std::shared_ptr<INode>& node);
nvbase::NvResult<AudioLevel> AudioLevelFromNode(const std::shared_ptr<const INode>& node);

// An anchor's text: its name, or for a side with kIgnoreDestRegion the two names joined by " | ".
std::string AnchorToText(Anchor anchor);
// The name or the joined names back; kTopLeft for any other text.
Anchor AnchorFromText(std::string_view text);

}  // namespace nvkit::impl
