// The settings through which a client makes an object of the engine write a file, held to the
// write roots while CORVANE_ENGINE_WRITE_ROOTS is set, and the writer's settings that hold the
// bound, which only the engine sets then.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "EngineKinds.h"
#include "com/unknown.h"

namespace corvane::engine {

// Settings as a client sets them: key and value as the object takes them (an empty key sets a
// whole line or XML text of them).
using TSettingPairs = std::vector<std::pair<std::u16string, std::u16string>>;

// With the write roots given, throws (an error reply) when `settings`, set on an object of `kind`,
// set a key that holds the bound ("Setting <key> is held by the engine while
// CORVANE_ENGINE_WRITE_ROOTS is set") or give a held key a file outside the roots or one that is a
// symbolic link (the texts of FileRootsCheck). Nothing is set here: the caller sets them after.
void HeldSettingsCheck(eEngineKind kind, const TSettingPairs& settings);

// The error replies of a client's settings of a kind with held keys, for the reference.
inline constexpr const char* kHeldFileErrorDoc =
    "`File is outside the folders the engine may write: <file>` and `File is a symbolic link: <file>` when "
    "CORVANE_ENGINE_WRITE_ROOTS is set and a setting names a file the object writes (a path, or a filter of a "
    "filter description; docs/engine.md lists them) outside those folders or one that is a link; nothing is set";
inline constexpr const char* kBoundKeyErrorDoc =
    "`Setting <key> is held by the engine while CORVANE_ENGINE_WRITE_ROOTS is set` for writer.refuse_links and "
    "writer.write_roots while the variable is set; the value stays";

// A client's setting of an object of `kind`, set once HeldSettingsCheck passes.
void HeldPropSet(eEngineKind kind, IUnknown* object, const std::u16string& key, const std::u16string& value);
// A client's Key=Value list under `node` (as PropsApplyPairs takes it), set once
// HeldSettingsCheck passes.
void HeldPropsSetPairs(eEngineKind kind, IUnknown* object, const std::u16string& params, const std::u16string& node);

}  // namespace corvane::engine
