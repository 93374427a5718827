#include "OpenGL/Lib3dsCompat.h"

#include <lib3ds/io.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Base/VxLog.h"

namespace Lib3dsCompat {
namespace {

constexpr char kSource[] = "Include\\OpenGL\\Lib3dsCompat";

// lib3ds keeps the depth of the chunk it reads in one string of the process: 128 bytes, two
// spaces a level, so 63 levels. Each chunk it enters adds a level and leaving it takes the level
// back, so two reads must not overlap; a read it refuses returns without leaving the chunks it
// was in (at most the 5 levels of its deepest chunk), and entering a chunk with the string full
// aborts the process.
constexpr int kLevelRoom = 63;
constexpr int kDeepestRead = 5;

// A read position over bytes that stay alive for the read.
struct MemoryReader {
  const unsigned char* data;
  long size;
  long pos = 0;

  static Lib3dsBool Error(void*) { return LIB3DS_FALSE; }
  static long Seek(void* self, long offset, Lib3dsIoSeek origin) {
    auto* r = static_cast<MemoryReader*>(self);
    const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? r->pos : r->size;
    const long to = base + offset;
    if (to < 0 || to > r->size) return -1;
    r->pos = to;
    return 0;
  }
  static long Tell(void* self) { return static_cast<MemoryReader*>(self)->pos; }
  static size_t Read(void* self, void* buffer, size_t size) {
    auto* r = static_cast<MemoryReader*>(self);
    const size_t n = std::min(size, static_cast<size_t>(r->size - r->pos));
    std::memcpy(buffer, r->data + r->pos, n);
    r->pos += static_cast<long>(n);
    return n;
  }
  static size_t Write(void*, const void*, size_t) { return 0; }
};

Lib3dsFile* ReadWithLib3ds(const unsigned char* data, long size) {
  MemoryReader reader{data, size};
  Lib3dsIo* io = lib3ds_io_new(&reader, &MemoryReader::Error, &MemoryReader::Seek, &MemoryReader::Tell,
                               &MemoryReader::Read, &MemoryReader::Write);
  if (!io) return nullptr;
  Lib3dsFile* file = lib3ds_file_new();
  const bool ok = file && lib3ds_file_read(file, io);
  lib3ds_io_free(io);
  if (!ok && file) {
    lib3ds_file_free(file);
    file = nullptr;
  }
  return file;
}

std::mutex g_readLock;
int g_levelsLeft = 0;  // the levels that refused reads may have left, each counted at its deepest

}  // namespace

Lib3dsFile* ReadFile(const unsigned char* data, long size) {
  std::lock_guard lock(g_readLock);
  if (g_levelsLeft + kDeepestRead > kLevelRoom) return nullptr;
  Lib3dsFile* file = ReadWithLib3ds(data, size);
  if (file) return file;
  g_levelsLeft += kDeepestRead;
  if (g_levelsLeft + kDeepestRead > kLevelRoom)
    VX_TRACE_AT(kSource, eVxLL_Error, "Lib3dsCompat::ReadFile",
                u"###Err### Lib3dsCompat::ReadFile() - lib3ds refused %d files: no more 3DS files are read\n",
                g_levelsLeft / kDeepestRead);
  return nullptr;
}

}  // namespace Lib3dsCompat
