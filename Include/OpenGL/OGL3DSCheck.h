// The structure check a 3DS file passes before lib3ds reads it. lib3ds trusts the file: chunk
// lengths past their parent, counts larger than their chunk, face indices past the points, more
// gradient colours than it keeps and node parents that loop make it read or write out of bounds or
// recurse until the stack ends; a repeating key track it cannot wrap makes its evaluation follow a
// null key. A file it refuses (a name without its zero) leaves its chunk-level string longer for
// the rest of the process. The check walks the chunks lib3ds walks, where it walks them, and
// refuses any file that would take it there.
#pragma once
#include <cstddef>
#include <cstdint>

namespace OGL3DS {

// True when the bytes form a 3DS file whose chunks, names, counts, face indices, key tracks and node
// parents are sound.
bool CheckFile(const uint8_t* data, size_t size);

}  // namespace OGL3DS
