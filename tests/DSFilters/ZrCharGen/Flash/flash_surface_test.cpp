// The substitute DirectDraw object and its drawing surface: the surface found from its own device
// context only, locks that clear their rectangle to the fill value and describe the memory, resizes
// that zero the picture, and the surface lock held from Lock to Unlock against frame reads.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Flash/FlashDirectDraw.h"
#include "support/Support.h"

namespace {

using Surface = CComObject<CDirectDrawSurface>;

// CreateInstance hands back an object with a reference count of zero, so the CComPtr built here
// takes its first reference. If creation fails, `made` stays null and the caller gets an empty
// pointer.
CComPtr<CComObject<CDirectDraw3>> MakeDirectDraw() {
  CComObject<CDirectDraw3>* made = nullptr;
  EXPECT_HR(S_OK, CComObject<CDirectDraw3>::CreateInstance(&made));
  return CComPtr<CComObject<CDirectDraw3>>(made);
}

CComPtr<Surface> SizedSurface(int width, int height) {
  // The DirectDraw object is a temporary that is released at the end of this statement. From here
  // on the surface must live on the reference held in `surface`.
  CComPtr<Surface> surface = MakeDirectDraw()->Surface();
  EXPECT_TRUE(surface);
  if (surface) {
    EXPECT_HR(S_OK, surface->Resize(width, height));
  }
  return surface;
}

// Lock checks dwSize before anything else is useful, so a record goes out with its own size set
// and the rest zero. A test that cares about a field presets it afterwards.
DDSURFACEDESC Description() {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  return desc;
}

// The surface's pixels as one locked whole, written with `value`; the lock clears first, so the
// fill value is set to `value` for it.
std::vector<DWORD> PaintAll(Surface* surface, DWORD value, int width, int height) {
  surface->SetFillValue(value);
  DDSURFACEDESC desc = Description();
  EXPECT_HR(S_OK, surface->Lock(nullptr, &desc, 0, nullptr));
  std::vector<DWORD> copy(static_cast<size_t>(width) * height);
  // lpSurface is null when the surface has no bitmap, and the copy then stays all zeros. A single
  // memcpy is enough because a row takes exactly width * 4 bytes, with no padding between rows.
  if (desc.lpSurface) std::memcpy(copy.data(), desc.lpSurface, copy.size() * 4);
  surface->Unlock(nullptr);
  return copy;
}

// Reads the picture back through CopyFrameTo, independently of the pointer that Lock hands out.
// S_FALSE, meaning unchanged since the last read, passes too, because the pixels are still copied.
std::vector<DWORD> Pixels(Surface* surface, int width, int height) {
  std::vector<DWORD> out(static_cast<size_t>(width) * height);
  // With this negative pitch the rows arrive top row first, so pixel (x, y) is at y * width + x.
  // The pointer is still the start of the buffer, not its last row.
  EXPECT_TRUE(SUCCEEDED(surface->CopyFrameTo(reinterpret_cast<BYTE*>(out.data()), 0x773C9AC0, -width * 4)));
  return out;
}

// Every case gets a fresh surface painted with kOld, then one lock with kFill. A pixel's colour
// therefore tells whether that lock cleared it.
TEST(FlashSurface, LockClearsTheRectangleInsideTheSurfaceAndHandsOutItsCorner) {
  constexpr int kSide = 100;
  constexpr DWORD kOld = 0x11223344, kFill = 0x80FF0000;
  struct Case {
    const char* name;
    RECT rect;
    bool whole;         // null rectangle
    // This is `rect` clipped to the 100 x 100 surface: {-5, -5, 10, 10} leaves {0, 0, 10, 10}, and
    // {90, 95, 120, 130} leaves {90, 95, 100, 100}. An empty or inverted rectangle clears nothing,
    // yet the lock still succeeds and returns a corner.
    RECT cleared;       // empty: nothing
    POINT corner;       // the pixel lpSurface points at
  } cases[] = {
      {"reaching above and left", {-5, -5, 10, 10}, false, {0, 0, 10, 10}, {0, 0}},
      {"right before left", {10, 10, 5, 20}, false, {0, 0, 0, 0}, {10, 10}},
      {"empty", {20, 30, 20, 40}, false, {0, 0, 0, 0}, {20, 30}},
      {"reaching below and right", {90, 95, 120, 130}, false, {90, 95, 100, 100}, {90, 95}},
      {"the whole surface", {0, 0, 100, 100}, false, {0, 0, 100, 100}, {0, 0}},
      {"no rectangle", {}, true, {0, 0, 100, 100}, {0, 0}},
      {"inside", {3, 4, 7, 9}, false, {3, 4, 7, 9}, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<Surface> surface = SizedSurface(kSide, kSide);
    ASSERT_TRUE(surface);
    PaintAll(surface, kOld, kSide, kSide);
    // This has to follow PaintAll, which leaves the fill value at kOld. In the other order the
    // lock under test would clear to the old colour and no change would show.
    surface->SetFillValue(kFill);
    DDSURFACEDESC desc = Description();
    // Lock takes a pointer to a non-const RECT, so the constant case needs a local copy.
    RECT rect = c.rect;
    ASSERT_HR(S_OK, surface->Lock(c.whole ? nullptr : &rect, &desc, DDLOCK_WAIT, nullptr));
    // Steps back from the corner to pixel (0, 0). For the corner {90, 95} that is 95 * 100 + 90 =
    // 9590 DWORDs.
    const auto* base = static_cast<const DWORD*>(desc.lpSurface) - (c.corner.y * kSide + c.corner.x);
    surface->Unlock(nullptr);
    const std::vector<DWORD> pixels = Pixels(surface, kSide, kSide);
    EXPECT_EQ(base[0], pixels[0]) << "the corner pixel of the rectangle";
    int wrong = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // Right and bottom are exclusive, as usual for a RECT. The empty {0, 0, 0, 0} therefore
        // contains no pixel, and the whole surface must still be kOld.
        const bool inside = x >= c.cleared.left && x < c.cleared.right && y >= c.cleared.top && y < c.cleared.bottom;
        // `wrong` goes up on every mismatch, because the increment is evaluated before the
        // comparison with 3. Just the first three are reported singly, which keeps a badly failing
        // case readable.
        if (pixels[static_cast<size_t>(y) * kSide + x] != (inside ? kFill : kOld) && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    EXPECT_EQ(0, wrong);
  }
}

TEST(FlashSurface, LockDescribesTheMemoryAndLeavesTheRestOfTheRecord) {
  CComPtr<Surface> surface = SizedSurface(64, 48);
  ASSERT_TRUE(surface);
  DDSURFACEDESC desc = Description();
  // These three presets are values the lock must not wipe: two fields it leaves alone, and one
  // flag it must add to rather than replace.
  desc.dwBackBufferCount = 7;
  desc.ddckCKSrcBlt = {1, 2};
  desc.ddpfPixelFormat.dwFlags = DDPF_ALPHAPIXELS;
  RECT rect{8, 2, 16, 10};
  ASSERT_HR(S_OK, surface->Lock(&rect, &desc, 0, nullptr));
  const BYTE* corner = static_cast<const BYTE*>(desc.lpSurface);
  desc.lpSurface = nullptr;
  DDSURFACEDESC whole = Description();
  ASSERT_HR(S_OK, surface->Lock(nullptr, &whole, 0, nullptr)) << "the lock is re-entrant on its thread";
  surface->Unlock(nullptr);
  // Locks are counted, so two calls to Lock need two calls to Unlock. With one missing, the reader
  // thread further down would wait forever and join would not return.
  surface->Unlock(nullptr);
  // The corner (8, 2) lies 2 * 64 + 8 = 136 pixels, or 544 bytes, after the start of the memory.
  EXPECT_EQ(static_cast<const BYTE*>(whole.lpSurface) + (2 * 64 + 8) * 4, corner);
  // The flags name the fields filled in: caps 0x1, height 0x2, width 0x4, pitch 0x8, surface
  // pointer 0x800 and pixel format 0x1000.
  EXPECT_EQ(0x180Fu, desc.dwFlags);
  EXPECT_EQ(48u, desc.dwHeight);
  EXPECT_EQ(64u, desc.dwWidth);
  EXPECT_EQ(256, desc.lPitch);
  EXPECT_EQ(sizeof(DDPIXELFORMAT), desc.ddpfPixelFormat.dwSize);
  // The preset alpha flag is 0x1; FourCC adds 0x4 and RGB adds 0x40, which makes 0x45.
  EXPECT_EQ(0x45u, desc.ddpfPixelFormat.dwFlags) << "RGB and FourCC added to what the record held";
  EXPECT_EQ(0u, desc.ddpfPixelFormat.dwFourCC);
  EXPECT_EQ(32u, desc.ddpfPixelFormat.dwRGBBitCount);
  EXPECT_EQ(0x00FF0000u, desc.ddpfPixelFormat.dwRBitMask);
  EXPECT_EQ(0x0000FF00u, desc.ddpfPixelFormat.dwGBitMask);
  EXPECT_EQ(0x000000FFu, desc.ddpfPixelFormat.dwBBitMask);
  EXPECT_EQ(0u, desc.ddpfPixelFormat.dwRGBAlphaBitMask);
  EXPECT_EQ(0x40800u, desc.ddsCaps.dwCaps);
  EXPECT_EQ(7u, desc.dwBackBufferCount);
  EXPECT_EQ(2u, desc.ddckCKSrcBlt.dwColorSpaceHighValue);

  DDSURFACEDESC wrong = Description();
  wrong.dwSize = 108;
  EXPECT_HR(E_INVALIDARG, surface->Lock(nullptr, &wrong, 0, nullptr));
  EXPECT_HR(E_POINTER, surface->Lock(nullptr, nullptr, 0, nullptr));
  // Neither refusal took the lock: another thread reads a frame at once.
  std::vector<BYTE> frame(64 * 48 * 4);
  HRESULT read = E_FAIL;
  // The read has to come from another thread. The lock is re-entrant, so a read on this thread
  // would succeed even if a refused call had kept it.
  std::thread([&] { read = surface->CopyFrameTo(frame.data(), 0x773C9AC0, 256); }).join();
  EXPECT_TRUE(SUCCEEDED(read));
}

TEST(FlashSurface, FrameReadsWaitForTheControlsUnlock) {
  CComPtr<Surface> surface = SizedSurface(32, 32);
  ASSERT_TRUE(surface);
  DDSURFACEDESC desc = Description();
  ASSERT_HR(S_OK, surface->Lock(nullptr, &desc, 0, nullptr));
  std::atomic<bool> done{false};
  std::vector<BYTE> frame(32 * 32 * 4);
  std::thread reader([&] {
    surface->CopyFrameTo(frame.data(), 0x773C9AC0, 128);
    done = true;
  });
  std::memset(desc.lpSurface, 0x7F, 32 * 32 * 4);  // the control writes while it holds the lock
  // Gives the reader time to slip past the lock if it could. A slow reader cannot make the check
  // below fail, since `done` is then still false.
  corvane::test::SleepMs(50);
  EXPECT_FALSE(done.load()) << "no frame is read while the control writes";
  surface->Unlock(nullptr);
  reader.join();
  EXPECT_TRUE(done.load());
  // The bytes were written after the reader was started, so finding 0x7F shows that the copy was
  // made after the write.
  EXPECT_EQ(0x7F, frame[0]);
}

TEST(FlashSurface, TheSurfaceIsFoundFromItsOwnDeviceContextOnly) {
  CComPtr<CComObject<CDirectDraw3>> directDraw = MakeDirectDraw();
  CComPtr<Surface> surface = directDraw->Surface();
  ASSERT_TRUE(surface);
  // A non-null start value shows that GetDC itself writes the null.
  HDC dc = reinterpret_cast<HDC>(1);
  EXPECT_HR(S_OK, surface->GetDC(&dc));
  EXPECT_EQ(nullptr, dc) << "no device context before the first size";
  EXPECT_HR(E_INVALIDARG, surface->GetDC(nullptr));
  ASSERT_HR(S_OK, surface->Resize(40, 30));
  ASSERT_HR(S_OK, surface->GetDC(&dc));
  ASSERT_NE(nullptr, dc);
  RECT box{};
  // The clip box of a memory context follows its selected bitmap. A new context holds a 1 x 1
  // bitmap, so 40 x 30 can only come from the surface's own.
  EXPECT_EQ(SIMPLEREGION, GetClipBox(dc, &box)) << "the bitmap is selected into the context";
  EXPECT_EQ(40, box.right);
  EXPECT_EQ(30, box.bottom);
  EXPECT_HR(S_OK, surface->ReleaseDC(dc));

  CComPtr<IDirectDrawSurface> found;
  // The context is looked up after ReleaseDC, so its handle must go on identifying the surface
  // after that call.
  ASSERT_HR(S_OK, directDraw->GetSurfaceFromDC(dc, &found));
  EXPECT_EQ(static_cast<IDirectDrawSurface*>(surface.p), found.p);

  HDC foreign = CreateCompatibleDC(nullptr);
  CComPtr<IDirectDrawSurface> none;
  EXPECT_HR(E_FAIL, directDraw->GetSurfaceFromDC(foreign, &none));
  EXPECT_EQ(nullptr, none.p);
  DeleteDC(foreign);
  EXPECT_HR(E_POINTER, directDraw->GetSurfaceFromDC(dc, nullptr));

}

TEST(FlashSurface, AnswersOnlyItsInterfacesAndNotImplementedForTheRest) {
  CComPtr<CComObject<CDirectDraw3>> directDraw = MakeDirectDraw();
  CComPtr<IUnknown> marker;
  EXPECT_HR(S_OK, directDraw->QueryInterface(IID_IDebugQueryInterface, reinterpret_cast<void**>(&marker)));
  EXPECT_HR(E_NOTIMPL, directDraw->Compact());
  EXPECT_HR(E_NOTIMPL, directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
  CComPtr<IDirectDrawSurface> made;
  DDSURFACEDESC desc = Description();
  EXPECT_HR(E_NOTIMPL, directDraw->CreateSurface(&desc, &made, nullptr));

  CComPtr<Surface> surface = directDraw->Surface();
  CComPtr<IUnknown> none;
  // The same query succeeds on the DirectDraw object above, so this interface tells the two
  // objects apart.
  EXPECT_HR(E_NOINTERFACE, surface->QueryInterface(IID_IDebugQueryInterface, reinterpret_cast<void**>(&none)));
  EXPECT_HR(E_NOTIMPL, surface->Blt(nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_HR(E_NOTIMPL, surface->GetSurfaceDesc(&desc));
  EXPECT_HR(E_NOTIMPL, surface->IsLost());
}

TEST(FlashSurface, AResizeZeroesThePictureAndReportsItUnchangedUntilTheNextLock) {
  CComPtr<Surface> surface = SizedSurface(16, 8);
  ASSERT_TRUE(surface);
  PaintAll(surface, 0xFFFFFFFF, 16, 8);
  ASSERT_HR(S_OK, surface->Resize(24, 12));
  // The filler shows that CopyFrameTo writes the zeros even when it answers S_FALSE. A caller may
  // not take S_FALSE to mean that its buffer was left alone.
  std::vector<DWORD> frame(24 * 12, 0xDEADBEEF);
  EXPECT_HR(S_FALSE, surface->CopyFrameTo(reinterpret_cast<BYTE*>(frame.data()), 0x773C9AC0, 96));
  EXPECT_EQ(std::vector<DWORD>(24 * 12, 0), frame);
  DDSURFACEDESC desc = Description();
  RECT rect{0, 0, 2, 2};
  // Locking as little as 2 x 2 pixels is enough for the next read to report a changed picture.
  ASSERT_HR(S_OK, surface->Lock(&rect, &desc, 0, nullptr));
  surface->Unlock(nullptr);
  EXPECT_HR(S_OK, surface->CopyFrameTo(reinterpret_cast<BYTE*>(frame.data()), 0x773C9AC0, 96));
}

TEST(FlashSurface, ALockBeforeAnyBitmapSucceedsWithoutMemory) {
  CComPtr<Surface> surface = MakeDirectDraw()->Surface();
  ASSERT_TRUE(surface);
  surface->SetFillValue(0x12345678);
  EXPECT_EQ(0x12345678u, surface->GetFillValue());
  DDSURFACEDESC desc = Description();
  // A stale non-null pointer shows that Lock resets the field. Since S_OK can come with no memory,
  // callers must check lpSurface before they write.
  desc.lpSurface = &desc;
  RECT rect{0, 0, 10, 10};
  ASSERT_HR(S_OK, surface->Lock(&rect, &desc, 0, nullptr));
  surface->Unlock(nullptr);
  EXPECT_EQ(nullptr, desc.lpSurface);
  EXPECT_EQ(0u, desc.dwWidth);
  BYTE frame[16];
  EXPECT_HR(E_INVALIDARG, surface->CopyFrameTo(frame, 0x773C9AC0, 16)) << "a surface without a size";
}

}  // namespace
