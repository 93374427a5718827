// The object calls that several families share: the device lists of a type and the choice of an
// entry, and Key=Value lists applied to an object's settings.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TypeLib/TESSALYLib.h"

namespace corvane::engine {

// The names of the entries of a device type (`IVxDevice::DeviceGetCount` with 0, then each
// entry), in position order; descriptions are not used.
std::vector<std::u16string> DeviceNames(IVxDevice* device, std::u16string_view type);

// The name of the entry at `index` of a device type, asked of the object whatever the index; empty
// when the object gives none.
std::u16string DeviceNameAt(IVxDevice* device, std::u16string_view type, int32_t index);

// Selects `name` for a device type, with an empty parameter text: the object's answer.
HRESULT DeviceSelect(IVxDevice* device, std::u16string_view type, std::u16string_view name);

// Whether `hr` says that a device's channel is in use (another program or object holds it).
bool DeviceInUse(HRESULT hr);
// Who holds the channel of `device`'s output as its settings tell ("process <id> (<program>)"),
// or a general description when they do not.
std::u16string DeviceHolder(IUnknown* device);

// The Key=Value pairs of `params` (split at single blanks, each part at "=" into exactly two
// pieces; none for a text of blanks only), in the order of the text, the keys under `node`
// ("<node>::<key>") when it is given.
std::vector<std::pair<std::u16string, std::u16string>> NodePairs(const std::u16string& params,
                                                                 const std::u16string& node);

// Applies the NodePairs of `params` and `node` to the object's settings: set, or removed when
// `clear`. Throws when the object has no IVxProps.
void PropsApplyPairs(IUnknown* object, const std::u16string& params, const std::u16string& node, bool clear);

}  // namespace corvane::engine
