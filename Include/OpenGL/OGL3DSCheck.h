// The structure check a 3DS file passes before lib3ds reads it. lib3ds trusts the file: chunk
// lengths past their parent, counts larger than their chunk, face indices past the points and node
// parents that loop make it read out of bounds or recurse until the stack ends. The check walks the
// chunks lib3ds walks and refuses any file that would take it there.
#pragma once
#include <cstddef>
#include <cstdint>

namespace OGL3DS {

// True when the bytes form a 3DS file whose chunks, counts, face indices and node parents are sound.
bool CheckFile(const uint8_t* data, size_t size);

}  // namespace OGL3DS
