// The immediate context: state binding, copies, maps, clears, mip generation and queries, all done
// at once on the calling thread.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "Internal.h"

namespace corvane::d3d11 {

// The context lives inside its device: its references are the device's.
class Context final : public DeviceFace<Context, ID3D11DeviceContext> {
 public:
  using DeviceFace::DeviceFace;

  // The class instance, offset and similar arguments of the state setters are dropped where
  // nothing reads them. What is bound is kept in the slots until it is replaced, cleared by
  // ClearState or let go by Unbind.
  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    Bind(m_vsConstants, start, count, buffers);
  }
  void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override {
    Bind(m_psResources, start, count, views);
  }
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT) override {
    m_ps = shader;
  }
  void STDMETHODCALLTYPE PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override {
    Bind(m_psSamplers, start, count, samplers);
  }
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT) override {
    m_vs = shader;
  }
  void STDMETHODCALLTYPE Draw(UINT count, UINT start) override;
  STDMETHODIMP Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                   D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT) override {
    // Pixels may have changed at any moment up to here through the pointer that Map gave out, so
    // Written is called again now, besides the call in Map. The map type is not kept, so this also
    // happens after a map for reading. Buffers need nothing.
    if (Texture* texture = TextureFrom(resource)) texture->SurfaceOf().Written();
  }
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {
    Bind(m_psConstants, start, count, buffers);
  }
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) override { m_layout = layout; }
  void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** layout) override {
    *layout = m_layout;
    // The caller receives a reference of its own and has to release it; with no layout bound it
    // gets null and no count is taken.
    if (m_layout) m_layout->AddRef();
  }
  void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance**, UINT* instances) override {
    *shader = m_vs;
    if (m_vs) m_vs->AddRef();
    // Class instances given to VSSetShader are not kept, so the count handed back is zero.
    if (instances) *instances = 0;
  }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                            const UINT* offsets) override {
    Bind(m_vertexBuffers, start, count, buffers);
    // Stride and offset are kept for slot 0 alone, because Draw reads its vertices from that slot.
    // A call that starts at a higher slot must leave the two values as they are.
    if (start == 0 && count > 0) {
      m_stride = strides ? strides[0] : 0;
      m_offset = offsets ? offsets[0] : 0;
    }
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override { m_topology = topology; }
  // Nothing is recorded at the start of a query: GetData looks at the mark that End sets.
  void STDMETHODCALLTYPE Begin(ID3D11Asynchronous*) override {}
  void STDMETHODCALLTYPE End(ID3D11Asynchronous* async) override;
  STDMETHODIMP GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, IUnknown*) override {
    // The slots are emptied first, because Bind touches just the slots it is given: binding one
    // target after three would otherwise leave the second and third in place. A count of 0
    // therefore unbinds every target. The depth view is ignored.
    for (auto& target : m_targets) target.Release();
    Bind(m_targets, 0, count, views);
  }
  // The blend factor and the sample mask are not kept; Draw passes on the state object alone.
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* state, const FLOAT[4], UINT) override { m_blend = state; }
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override {
    if (count && viewports) m_viewport = viewports[0];
  }
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst, UINT dstSub, UINT x, UINT y, UINT z,
                                               ID3D11Resource* src, UINT srcSub, const D3D11_BOX* box) override;
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* dst, UINT sub, const D3D11_BOX* box, const void* data,
                                           UINT rowPitch, UINT) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) override;
  void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* view) override;
  void STDMETHODCALLTYPE Flush() override {}
  // Everything bound is let go and the fixed state is the default again.
  void STDMETHODCALLTYPE ClearState() override {
    // Unbind handles the held objects and leaves the plain values alone, so these are reset one by
    // one below. A new plain state field has to be added here, a new held object in Unbind.
    Unbind();
    m_viewport = {};
    m_topology = {};
    m_stride = 0;
    m_offset = 0;
  }

  // Lets go of everything bound.
  void Unbind() {
    // Also called by Device::FinalRelease, where a slot left out would keep its object, and with
    // it the device, alive. Each new array or pointer of bound objects has to be released here.
    for (auto* slots : {&m_vsConstants, &m_psConstants}) for (auto& slot : *slots) slot.Release();
    for (auto& slot : m_psResources) slot.Release();
    for (auto& slot : m_psSamplers) slot.Release();
    for (auto& slot : m_vertexBuffers) slot.Release();
    for (auto& slot : m_targets) slot.Release();
    m_ps.Release();
    m_vs.Release();
    m_layout.Release();
    m_blend.Release();
  }

 protected:
  // The context answers as a device child itself, while the video context is a separate object
  // that the device owns, so that request is passed on to it.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_ID3D11DeviceChild)) return Answer(static_cast<ID3D11DeviceContext*>(this), ppv);
    if (IsEqualIID(riid, IID_ID3D11VideoContext)) return m_device->AnswerVideoContext(ppv);
    return E_NOINTERFACE;
  }

 private:
  // Puts items into slots from `start` on. Slots past the end of the array are skipped without an
  // error: with 16 slots, start 14 and count 4, slots 14 and 15 are set and the last two items
  // dropped. A null `items` empties the range. The cast goes from the interface the caller passes
  // to the slot's own type.
  template <class P, size_t N, class I>
  static void Bind(std::array<CComPtr<P>, N>& slots, UINT start, UINT count, I* const* items) {
    for (UINT i = 0; i < count && start + i < N; ++i) slots[start + i] = items ? static_cast<P*>(items[i]) : nullptr;
  }

  // The smart pointers hold a reference to what is bound, so an object stays alive while bound
  // even after the application has released it.
  std::array<CComPtr<ID3D11Buffer>, 14> m_vsConstants, m_psConstants;
  std::array<CComPtr<ID3D11ShaderResourceView>, 16> m_psResources;
  std::array<CComPtr<ID3D11SamplerState>, 16> m_psSamplers;
  std::array<CComPtr<ID3D11Buffer>, 16> m_vertexBuffers;
  std::array<CComPtr<ID3D11RenderTargetView>, 8> m_targets;
  CComPtr<ID3D11PixelShader> m_ps;
  CComPtr<ID3D11VertexShader> m_vs;
  CComPtr<ID3D11InputLayout> m_layout;
  CComPtr<ID3D11BlendState> m_blend;
  D3D11_PRIMITIVE_TOPOLOGY m_topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  D3D11_VIEWPORT m_viewport{};
  // These belong to vertex buffer slot 0.
  UINT m_stride = 0, m_offset = 0;
};

// Gathers the bound state into one DrawState and hands it to RunDraw. Of the slot arrays it passes
// on slot 0, and for pixel shader resources slots 0 and 1; objects bound elsewhere have no effect
// on the draw. On a removed device nothing is drawn.
void Context::Draw(UINT count, UINT start) {
  if (m_device->Removed()) return;
  DrawState state;
  state.vs = m_vs;
  state.layout = m_layout;
  state.vertices = m_vertexBuffers[0];
  state.stride = m_stride;
  state.offset = m_offset;
  state.topology = m_topology;
  state.vsConstants = m_vsConstants[0];
  state.ps = m_ps;
  state.psConstants = m_psConstants[0];
  state.resources[0] = m_psResources[0];
  state.resources[1] = m_psResources[1];
  state.sampler = m_psSamplers[0];
  state.target = m_targets[0];
  state.blend = m_blend;
  state.viewport = m_viewport;
  RunDraw(state, count, start);
}

// Describes the level's first plane, or its whole picture when the format is not planar. The plane
// points into the level's bytes and does not own them, so it must not be used after those bytes
// are reallocated.
Plane LumaPlane(Surface::Level& level, const FormatLayout& layout) {
  return {level.bytes.data(), level.rowPitch, layout.blockBytes, layout.blockWidth, level.width, level.height};
}

// The chroma plane of NV12/P010/P016: half the rows, one two-sample block per two pixels.
Plane ChromaPlane(Surface::Level& level, const FormatLayout& layout) {
  // Chroma follows the last luma row at the same pitch. With a pitch of 64 and 5 rows it starts at
  // byte 320 and has (5 + 1) / 2 = 3 rows. The width stays in luma pixels, as the block width of 2
  // turns it into sample pairs.
  return {level.bytes.data() + size_t(level.rowPitch) * level.height, level.rowPitch, layout.blockBytes * 2, 2,
          level.width, (level.height + 1) / 2};
}

namespace {
// Work of at least this many bytes is shared among the band threads.
constexpr size_t kBandBytes = 1 << 20;
}  // namespace

// How many bands a job of this size is cut into: one below kBandBytes, else one per band thread
// but no more than there are rows. The result is at least 1 even for zero rows, which InBands
// relies on when it divides by it.
unsigned BandsFor(size_t bytes, UINT rows) {
  return bytes < kBandBytes ? 1 : std::min(BandThreadCount(), std::max(rows, 1u));
}

// Calls `rows` with half-open ranges that together cover 0 to count without gap or overlap, since
// each band ends where the next begins. Ten rows in four bands give the edges 0, 2, 5, 7 and 10.
// The callback can run on several threads at once, so it must write to nothing but its own rows.
// The product is taken in 64 bits so that it cannot overflow.
void InBands(UINT count, unsigned bands, const std::function<void(UINT, UINT)>& rows) {
  auto edge = [&](unsigned band) { return UINT(uint64_t(count) * band / bands); };
  win::BandsRun(int(bands), [&](unsigned band) { rows(edge(band), edge(band + 1)); });
}

namespace {

// Copies a rectangle between planes of the same block layout, with positions and sizes in pixels.
// It is clipped to both planes, so callers may pass a destination position or size that reaches
// outside; a start outside either plane copies nothing.
void CopyRect(const Plane& dst, UINT dx, UINT dy, const Plane& src, UINT sx, UINT sy, UINT w, UINT h) {
  if (sx >= src.width || sy >= src.height || dx >= dst.width || dy >= dst.height) return;
  // The check above makes sure that these subtractions do not wrap below zero.
  w = std::min({w, src.width - sx, dst.width - dx});
  h = std::min({h, src.height - sy, dst.height - dy});
  // A partly covered block is copied whole: with two-pixel blocks of 4 bytes, a width of 5 takes 3
  // blocks, 12 bytes. No more than this is read from a row, so the last source row may be shorter
  // than the pitch.
  const size_t bytes = size_t((w + src.blockWidth - 1) / src.blockWidth) * src.blockBytes;
  // Rows of one plane may overlap: those are copied in order, top to bottom.
  const unsigned bands = dst.base == src.base ? 1 : BandsFor(bytes * h, h);
  InBands(h, bands, [&](UINT top, UINT bottom) {
    for (UINT row = top; row < bottom; ++row) std::memmove(dst.At(dx, dy + row), src.At(sx, sy + row), bytes);
  });
}

}  // namespace

// Describes a mip level as the elements that a view of the given format sees, so that clears and
// mip generation can address one element per x. The caller must pass a mip that exists, since it
// is not checked here.
Plane ViewPlane(Texture* texture, UINT mip, DXGI_FORMAT viewFormat) {
  Surface& surface = texture->SurfaceOf();
  Surface::Level& level = surface.levels[mip];
  const FormatLayout view = LayoutOf(viewFormat);
  // The view format picks the plane of a planar texture: the two-channel formats mean chroma,
  // others luma. Width is then counted in elements instead of pixels, so a 1920x1080 NV12 level
  // gives 960x540 two-byte elements for chroma and 1920x1080 one-byte elements for luma.
  if (surface.layout.planar) {
    Plane plane = (viewFormat == DXGI_FORMAT_R8G8_UNORM || viewFormat == DXGI_FORMAT_R16G16_UNORM)
                      ? ChromaPlane(level, surface.layout)
                      : LumaPlane(level, surface.layout);
    plane.width = plane.width / plane.blockWidth;
    plane.blockWidth = 1;
    plane.blockBytes = view.blockBytes;
    return plane;
  }
  Plane plane = LumaPlane(level, surface.layout);
  // A packed 4:2:2 texture seen through a four-channel view: one element per two-pixel block.
  if (view.blockBytes == surface.layout.blockBytes && surface.layout.blockWidth == 2) {
    // Rounded up so that an odd last pixel keeps its block: 5 pixels give 3 elements.
    plane.width = (plane.width + 1) / 2;
    plane.blockWidth = 1;
  }
  return plane;
}

namespace {
// 16 source elements of two rows: per 128-bit lane, the rounded means of the four output elements
// in 16-bit channels.
__attribute__((target("avx2"))) inline __m256i MeansWide(const BYTE* a, const BYTE* b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  // Bytes are widened to 16 bits before adding, because four of them plus the rounding term can
  // reach 4 * 255 + 2 = 1022.
  const __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(x, zero), _mm256_unpacklo_epi8(y, zero));
  const __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(x, zero), _mm256_unpackhi_epi8(y, zero));
  // Shifting by 8 bytes brings the second element of a lane onto the first, so the sum in the low
  // half is that of two neighbours in both rows. The low halves of both registers are then joined.
  const __m256i pairs = _mm256_unpacklo_epi64(_mm256_add_epi16(low, _mm256_srli_si256(low, 8)),
                                              _mm256_add_epi16(high, _mm256_srli_si256(high, 8)));
  return _mm256_srli_epi16(_mm256_add_epi16(pairs, _mm256_set1_epi16(2)), 2);
}

// Eight elements a step with AVX2: the same sums, the same rounding; the count made.
__attribute__((target("avx2"))) UINT AverageRow4Wide(BYTE* out, const BYTE* upper, const BYTE* lower, UINT width,
                                                     UINT sourceWidth) {
  UINT x = 0;
  // A step reads 16 source elements from each row and writes 8. The second condition keeps the
  // loads inside the source row when it is shorter than twice the width; what remains goes to the
  // narrower loop in AverageRow4.
  for (; x + 8 <= width && 2 * (x + 8) <= sourceWidth; x += 8) {
    const __m256i packed =
        _mm256_packus_epi16(MeansWide(upper + 8 * x, lower + 8 * x), MeansWide(upper + 8 * x + 32, lower + 8 * x + 32));
    // The packing interleaves the lanes: the four 64-bit groups put back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return x;
}
}  // namespace

// Averages four-byte elements with the widest instructions the processor has and returns how many
// output elements were made. The caller has to make the rest: for 23 elements out of 46, the AVX2
// loop makes 16, the SSE2 loop 4, and MeansRow the last 3.
UINT AverageRow4(BYTE* out, const BYTE* upper, const BYTE* lower, UINT width, UINT sourceWidth) {
  // The processor is asked once; later calls reuse the answer.
  static const bool wide = __builtin_cpu_supports("avx2");
  const UINT done = wide ? AverageRow4Wide(out, upper, lower, width, sourceWidth) : 0;
  // One output element is 4 bytes and uses up two source elements, 8 bytes, in each of the two
  // rows. Widths shrink along with the pointers, so the loop below counts from zero again.
  out += 4 * done, upper += 8 * done, lower += 8 * done;
  width -= done, sourceWidth -= 2 * done;
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  // Two pairs of elements summed: four 16-bit channel sums per output element.
  auto pairs = [&](const BYTE* a, const BYTE* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    return _mm_unpacklo_epi64(_mm_add_epi16(low, _mm_srli_si128(low, 8)), _mm_add_epi16(high, _mm_srli_si128(high, 8)));
  };
  UINT x = 0;
  for (; x + 4 <= width && 2 * (x + 4) <= sourceWidth; x += 4) {
    const __m128i first = _mm_srli_epi16(_mm_add_epi16(pairs(upper + 8 * x, lower + 8 * x), two), 2);
    const __m128i second = _mm_srli_epi16(_mm_add_epi16(pairs(upper + 8 * x + 16, lower + 8 * x + 16), two), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(first, second));
  }
  return done + x;
}

namespace {
// One row of the next level from two rows of the level above: bytewise 2x2 averages of
// `bytes`-byte elements (a last odd column counts twice).
void MeansRow(BYTE* out, const BYTE* upper, const BYTE* lower, UINT bytes, UINT width, UINT sourceWidth) {
  // The vector path handles four-byte elements and stops short of the row's end; the loop below
  // goes on from there with the same rounding, so the seam does not show. Bytes 10, 11, 12 and 14
  // give (47 + 2) / 4 = 12.
  UINT x = bytes == 4 ? AverageRow4(out, upper, lower, width, sourceWidth) : 0;
  for (; x < width; ++x) {
    // The clamp matters when the source has run out of columns: a source one element wide has 0 as
    // both its left and its right column.
    const size_t left = size_t(std::min(2 * x, sourceWidth - 1)) * bytes;
    const size_t right = size_t(std::min(2 * x + 1, sourceWidth - 1)) * bytes;
    BYTE* element = out + size_t(x) * bytes;
    for (UINT i = 0; i < bytes; ++i)
      element[i] = static_cast<BYTE>((upper[left + i] + upper[right + i] + lower[left + i] + lower[right + i] + 2) / 4);
  }
}

// Rows [top, bottom) of the next level from the one above it: bytewise 2x2 averages for 8-bit
// channels, else the top-left element of each 2x2 block (a last odd row or column counts twice).
void Downsample(const Plane& dst, const Plane& src, bool average, UINT top, UINT bottom) {
  const UINT bytes = src.blockBytes;
  for (UINT y = top; y < bottom; ++y) {
    // Clamped like the columns, so a source of one row is used as both the upper and the lower
    // row.
    const BYTE* upper = src.base + size_t(std::min(2 * y, src.height - 1)) * src.pitch;
    const BYTE* lower = src.base + size_t(std::min(2 * y + 1, src.height - 1)) * src.pitch;
    BYTE* out = dst.base + size_t(y) * dst.pitch;
    if (average) {
      MeansRow(out, upper, lower, bytes, dst.width, src.width);
      continue;
    }
    // Channels that are not 8 bits wide cannot be averaged byte by byte, as carries and exponents
    // would be lost, so one element is taken over unchanged.
    for (UINT x = 0; x < dst.width; ++x) {
      const size_t left = size_t(std::min(2 * x, src.width - 1)) * bytes;
      std::memcpy(out + size_t(x) * bytes, upper + left, bytes);
    }
  }
}

// Rows [top, bottom) of the picture `src` halved `halvings` times as mip levels halve it, each
// level's two rows made from the level above into `scratch` (two rows a level between the first
// and the last) while they are in the cache: one pass over the source.
class Halver {
 public:
  // Two scratch rows are set up for each level between source and result. The entries for level 0
  // stay empty, as the source is read in place; that lets 2 * l + r serve as the index without an
  // offset. The plane is held by reference and must outlive this object.
  Halver(const Plane& src, UINT halvings) : m_src(src), m_halvings(halvings), m_rows(size_t(2) * halvings) {
    for (UINT l = 1; l < halvings; ++l)
      for (int r = 0; r < 2; ++r) m_rows[2 * l + r].resize(size_t(src.width >> l) * src.blockBytes);
  }
  // Makes rows [top, bottom) of the result, each on its own from 2^halvings source rows. Nothing
  // is carried from one row to the next, so bands can be made independently, provided that each
  // has its own Halver for the scratch rows.
  void Rows(const Plane& dst, UINT top, UINT bottom) {
    for (UINT y = top; y < bottom; ++y) Make(m_halvings, y, dst.base + size_t(y) * dst.pitch);
  }

 private:
  // Row y of level l: level 0 is the source itself, a lower level is made into its scratch row.
  const BYTE* Row(UINT l, UINT y) {
    if (l == 0) return m_src.base + size_t(y) * m_src.pitch;
    // The row's parity picks the scratch row. Make asks for rows 2y and 2y + 1, one even and one
    // odd, so making the second does not overwrite the first.
    BYTE* out = m_rows[2 * l + (y & 1)].data();
    Make(l, y, out);
    return out;
  }
  // Row y of level l into `out`, from two rows of the level above.
  void Make(UINT l, UINT y, BYTE* out) {
    // Row calls Make again one level up until it reaches the source. Rounding happens at every
    // level, as in a mip chain, and not once at the end: four 2x2 blocks with sums 2, 2, 0 and 0
    // become 1, 1, 0 and 0 and then 1, where a single mean of all 16 values would round to 0.
    const BYTE* upper = Row(l - 1, 2 * y);
    const BYTE* lower = Row(l - 1, 2 * y + 1);
    MeansRow(out, upper, lower, m_src.blockBytes, m_src.width >> l, m_src.width >> (l - 1));
  }

  const Plane& m_src;
  UINT m_halvings;
  std::vector<std::vector<BYTE>> m_rows;
};
}  // namespace

// Hands out a pointer straight into the resource's own bytes, with no staging copy, so writes take
// effect at once and old content is still there for every map type. On failure `mapped` is left
// zeroed.
HRESULT Context::Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT, D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (!mapped) return E_INVALIDARG;
  *mapped = {};
  if (m_device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  const bool reads = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
  // The discard and no-overwrite types count as writes too, and so need CPU write access but no
  // read access.
  const bool writes = type != D3D11_MAP_READ;
  auto allowed = [&](UINT access) {
    return (!reads || (access & D3D11_CPU_ACCESS_READ)) && (!writes || (access & D3D11_CPU_ACCESS_WRITE));
  };
  if (Buffer* buffer = BufferFrom(resource)) {
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    // A buffer has a single subresource, so a number other than 0 is refused.
    if (sub != 0 || !allowed(desc.CPUAccessFlags)) return E_INVALIDARG;
    mapped->pData = buffer->Bytes().data();
    mapped->RowPitch = mapped->DepthPitch = desc.ByteWidth;
    return S_OK;
  }
  Texture* texture = TextureFrom(resource);
  if (!texture) return E_INVALIDARG;
  Surface& surface = texture->SurfaceOf();
  if (sub >= surface.levels.size() || !allowed(surface.desc.CPUAccessFlags)) return E_INVALIDARG;
  Surface::Level& level = surface.levels[sub];
  if (writes) surface.Written();
  mapped->pData = level.bytes.data();
  mapped->RowPitch = level.rowPitch;
  // This is the size of the whole level. For a planar format it takes in the chroma rows, which
  // begin at RowPitch times the height.
  mapped->DepthPitch = static_cast<UINT>(level.bytes.size());
  return S_OK;
}

void Context::End(ID3D11Asynchronous* async) {
  // The cast goes down through ID3D11Query, so the object must be one of this implementation's
  // queries. Null is ignored.
  if (async) static_cast<Query*>(static_cast<ID3D11Query*>(async))->ended = true;
}

// Answers TRUE for a query that has been ended. A null `data` just asks whether the answer is
// ready. The order of checks sets the result: bad arguments come before a removed device, and a
// query never ended is an invalid call even while the device holds answers back, which gives
// S_FALSE.
HRESULT Context::GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT) {
  if (!async) return E_INVALIDARG;
  if (data && size != sizeof(BOOL)) return E_INVALIDARG;
  if (m_device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* query = static_cast<Query*>(static_cast<ID3D11Query*>(async));
  if (!query->ended) return DXGI_ERROR_INVALID_CALL;
  if (m_device->QueriesHeld()) return S_FALSE;
  if (data) *static_cast<BOOL*>(data) = TRUE;
  return S_OK;
}

void Context::CopySubresourceRegion(ID3D11Resource* dst, UINT dstSub, UINT x, UINT y, UINT, ID3D11Resource* src,
                                    UINT srcSub, const D3D11_BOX* box) {
  if (Buffer* db = BufferFrom(dst)) {
    Buffer* sb = BufferFrom(src);
    if (!sb) return;
    // For buffers the box's left and right are byte offsets. The end is clipped to the source here
    // and the length to the destination below.
    const UINT from = box ? box->left : 0, to = std::min<UINT>(box ? box->right : UINT(sb->Bytes().size()),
                                                               UINT(sb->Bytes().size()));
    if (from >= to || x >= db->Bytes().size()) return;
    // Source and destination may be the same buffer with overlapping ranges, which memmove allows.
    std::memmove(db->Bytes().data() + x, sb->Bytes().data() + from, std::min<size_t>(to - from, db->Bytes().size() - x));
    return;
  }
  Texture* dt = TextureFrom(dst);
  Texture* st = TextureFrom(src);
  if (!dt || !st) return;
  Surface& ds = dt->SurfaceOf();
  Surface& ss = st->SurfaceOf();
  if (dstSub >= ds.levels.size() || srcSub >= ss.levels.size()) return;
  // Layouts are compared, not formats: formats with equal blocks copy into each other as raw
  // bytes, without conversion.
  if (ds.layout.blockBytes != ss.layout.blockBytes || ds.layout.blockWidth != ss.layout.blockWidth ||
      ds.layout.planar != ss.layout.planar)
    return;
  Surface::Level& dl = ds.levels[dstSub];
  Surface::Level& sl = ss.levels[srcSub];
  const SurfaceWriting writing(ds);
  UINT left = 0, top = 0, right = sl.width, bottom = sl.height;
  if (box) {
    // Right and bottom are clipped to the source level first, so a box wholly outside it ends up
    // empty and is caught below. CopyRect clips against the destination.
    left = box->left, top = box->top, right = std::min(box->right, sl.width), bottom = std::min(box->bottom, sl.height);
    if (box->front != 0 || box->back != 1) return;
  }
  if (left >= right || top >= bottom) return;
  CopyRect(LumaPlane(dl, ds.layout), x, y, LumaPlane(sl, ss.layout), left, top, right - left, bottom - top);
  // Chroma has half the rows, so row numbers are halved and the end is rounded up: source rows 2
  // to 5 (exclusive) take chroma rows 1 and 2. Columns remain in luma pixels, as ChromaPlane
  // counts them that way.
  if (ss.layout.planar)
    CopyRect(ChromaPlane(dl, ds.layout), x, y / 2, ChromaPlane(sl, ss.layout), left, top / 2, right - left,
             (bottom + 1) / 2 - top / 2);
}

void Context::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) {
  if (!dst || !src || dst == src) return;
  if (Buffer* db = BufferFrom(dst)) {
    Buffer* sb = BufferFrom(src);
    // Buffers of different sizes are left untouched.
    if (sb && sb->Bytes().size() == db->Bytes().size()) db->Bytes() = sb->Bytes();
    return;
  }
  Texture* dt = TextureFrom(dst);
  Texture* st = TextureFrom(src);
  if (!dt || !st) return;
  Surface& ds = dt->SurfaceOf();
  Surface& ss = st->SurfaceOf();
  if (&ds == &ss || ds.desc.Width != ss.desc.Width || ds.desc.Height != ss.desc.Height ||
      ds.desc.MipLevels != ss.desc.MipLevels || ds.layout.blockBytes != ss.layout.blockBytes)
    return;
  const SurfaceWriting writing(ds);
  // Levels are copied as whole byte blocks, padding and chroma included, rather than row by row.
  for (size_t level = 0; level < ds.levels.size(); ++level) {
    SurfaceBytes& to = ds.levels[level].bytes;
    const SurfaceBytes& from = ss.levels[level].bytes;
    if (to.size() != from.size()) {
      to = from;
      continue;
    }
    // A level has no rows here, so its count of 64 KiB pieces, at most 64, stands in for them: 1
    // MiB counts as 16. Each band copies one contiguous byte range that ends where the next one
    // starts.
    const unsigned bands = BandsFor(from.size(), UINT(std::min<size_t>(from.size() >> 16, 64)));
    win::BandsRun(int(bands), [&](unsigned band) {
      const size_t first = from.size() * band / bands, last = from.size() * (band + 1) / bands;
      std::memcpy(to.data() + first, from.data() + first, last - first);
    });
  }
}

void Context::UpdateSubresource(ID3D11Resource* dst, UINT sub, const D3D11_BOX* box, const void* data, UINT rowPitch,
                                UINT) {
  if (!data) return;
  if (Buffer* db = BufferFrom(dst)) {
    const UINT from = box ? box->left : 0;
    const UINT to = std::min<UINT>(box ? box->right : UINT(db->Bytes().size()), UINT(db->Bytes().size()));
    // `data` points to the first byte for the box, not to the start of the buffer, so the offset
    // applies to the destination alone.
    if (from < to) std::memcpy(db->Bytes().data() + from, data, to - from);
    return;
  }
  Texture* dt = TextureFrom(dst);
  if (!dt || sub >= dt->SurfaceOf().levels.size()) return;
  Surface& ds = dt->SurfaceOf();
  const SurfaceWriting writing(ds);
  Surface::Level& level = ds.levels[sub];
  Plane dstPlane = LumaPlane(level, ds.layout);
  const UINT left = box ? box->left : 0, top = box ? box->top : 0;
  const UINT right = box ? box->right : level.width, bottom = box ? box->bottom : level.height;
  if (left >= right || top >= bottom) return;
  // The caller's memory is described as a plane the size of the box, starting at 0, 0. The const
  // is cast away because Plane has a writable base, but this plane is used solely as a source. A
  // box that reaches past the level is clipped by CopyRect.
  Plane srcPlane{static_cast<BYTE*>(const_cast<void*>(data)), rowPitch, ds.layout.blockBytes, ds.layout.blockWidth,
                 right - left, bottom - top};
  CopyRect(dstPlane, left, top, srcPlane, 0, 0, right - left, bottom - top);
  // For a whole-level update of a planar texture, the chroma rows are expected in `data` right
  // after the luma rows, at the same pitch: with a pitch of 64 and 4 rows they start at byte 256.
  if (ds.layout.planar && !box) {
    Plane chroma{srcPlane.base + size_t(rowPitch) * level.height, rowPitch, ds.layout.blockBytes * 2, 2, level.width,
                 (level.height + 1) / 2};
    CopyRect(ChromaPlane(level, ds.layout), 0, 0, chroma, 0, 0, level.width, chroma.height);
  }
}

void Context::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) {
  if (!view || !colour) return;
  auto* rtv = static_cast<RenderTargetView*>(view);
  const D3D11_RENDER_TARGET_VIEW_DESC& desc = rtv->DescOf();
  // The colour is encoded once in the view's format and then repeated over each element. If its
  // size differs from the plane's element, nothing is cleared, as the copies below would not line
  // up.
  const std::vector<BYTE> pixel = Encode(desc.Format, colour);
  const Plane plane = ViewPlane(rtv->TextureOf(), desc.Texture2D.MipSlice, desc.Format);
  if (pixel.size() != plane.blockBytes) return;
  const SurfaceWriting writing(rtv->TextureOf()->SurfaceOf());
  for (UINT y = 0; y < plane.height; ++y)
    for (UINT x = 0; x < plane.width; ++x) std::memcpy(plane.At(x, y), pixel.data(), pixel.size());
}

void Context::GenerateMips(ID3D11ShaderResourceView* view) {
  if (!view) return;
  auto* srv = static_cast<ShaderResourceView*>(view);
  Surface& surface = srv->TextureOf()->SurfaceOf();
  // Mips are made just for textures created with the generate-mips flag; other textures and planar
  // ones are left as they are, without an error.
  if (!(surface.desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) || surface.layout.planar) return;
  const D3D11_SHADER_RESOURCE_VIEW_DESC& desc = srv->DescOf();
  const UINT first = desc.Texture2D.MostDetailedMip;
  // The end is exclusive and clipped to the levels that exist: a view from mip 1 with 3 levels
  // makes levels 2 and 3 out of level 1.
  const UINT last = std::min<UINT>(first + desc.Texture2D.MipLevels, UINT(surface.levels.size()));
  // Repeated calls cost nothing while the surface still counts this range as up to date; MipsMade
  // below records it once the levels are filled.
  if (surface.MipsCurrent(first, last)) return;
  const bool average = LayoutOf(desc.Format).eightBitChannels;
  // Each level is made from the one before it, so the levels must go in rising order and only the
  // rows within one level are shared among bands.
  for (UINT level = first + 1; level < last; ++level) {
    const Plane dst = ViewPlane(srv->TextureOf(), level, desc.Format);
    const Plane src = ViewPlane(srv->TextureOf(), level - 1, desc.Format);
    InBands(dst.height, BandsFor(size_t(src.pitch) * src.height, dst.height),
            [&](UINT top, UINT bottom) { Downsample(dst, src, average, top, bottom); });
  }
  surface.MipsMade(first, last);
}

// ---- the device's own parts that need the context ----

Device::Device(Adapter* adapter, D3D_FEATURE_LEVEL level, UINT flags)
    : m_adapter(adapter), m_level(level), m_flags(flags), m_context(std::make_unique<Context>(this)),
      m_videoContext(VideoContextMake(this)) {}

// Defined here because destroying the owned Context needs its full class, which exists in this
// source file alone.
Device::~Device() = default;

// A count of 1 means that the device has come into use again from zero, for instance while
// children kept it alive. Clearing the mark stops the last child's ChildLetGo from deleting a
// device that has an owner.
ULONG Device::AddRef() {
  const ULONG refs = CRefCounted::AddRef();
  if (refs == 1) {
    std::lock_guard hold(m_lifeLock);
    m_unused = false;
  }
  return refs;
}

// Children are counted apart from references: they keep the device's memory alive without keeping
// it in use.
void Device::ChildHold() {
  std::lock_guard hold(m_lifeLock);
  ++m_children;
}

void Device::ChildLetGo() {
  std::unique_lock hold(m_lifeLock);
  // The device goes with its last child only if its own references went before. With two children
  // left and no references, the first call brings the count to 1 and the second to 0, which
  // deletes it.
  const bool last = --m_children == 0 && m_unused;
  // The lock is a member of the device, so it has to be released before the delete destroys it.
  hold.unlock();
  if (last) delete this;
}

// Runs when the last reference goes. The device is deleted here if it has no children left;
// otherwise ChildLetGo does it later.
void Device::FinalRelease() {
  m_context->Unbind();  // children that only the context kept go now
  // The mark is set after Unbind on purpose: a child released in there that brought the count to 0
  // would otherwise delete the device in the middle of this method.
  std::unique_lock hold(m_lifeLock);
  m_unused = true;
  const bool last = m_children == 0;
  hold.unlock();
  if (last) delete this;
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
  *context = m_context.get();
  // The context has no count of its own, so the reference for the caller is taken on the device.
  AddRef();
}

}  // namespace corvane::d3d11

using namespace corvane::d3d11;

// Shrinks a rectangle of the source's top level by 2^halvings in both directions into the top left
// corner of the target's top level. Arguments are checked before the target is touched, so a
// failing call leaves it unchanged.
HRESULT D3D11Cpu_TextureHalved(ID3D11Texture2D* source, const RECT* rect, UINT halvings, ID3D11Texture2D* target) {
  Texture* st = source ? TextureFrom(source) : nullptr;
  Texture* dt = target ? TextureFrom(target) : nullptr;
  if (!st || !dt || !rect || halvings == 0 || halvings > 16 || st == dt) return E_INVALIDARG;
  Surface& ss = st->SurfaceOf();
  Surface& ds = dt->SurfaceOf();
  // The averaging works byte by byte on single elements, which rules out wider channels, planar
  // formats and two-pixel blocks.
  auto fits = [](const Surface& s) { return s.layout.eightBitChannels && !s.layout.planar && s.layout.blockWidth == 1; };
  if (!fits(ss) || !fits(ds) || ss.layout.blockBytes != ds.layout.blockBytes) return E_INVALIDARG;
  Plane src = LumaPlane(ss.levels[0], ss.layout);
  const Plane dst = LumaPlane(ds.levels[0], ds.layout);
  const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
  const LONG step = LONG(1) << halvings;
  // Both sides must divide evenly, so that no halving meets an odd row or column. A 1920x1080
  // rectangle can be halved 3 times, to 240x135, but not 4 times, as 1080 is not a multiple of 16.
  if (rect->left < 0 || rect->top < 0 || w <= 0 || h <= 0 || w % step || h % step || UINT(rect->right) > src.width ||
      UINT(rect->bottom) > src.height || UINT(w / step) > dst.width || UINT(h / step) > dst.height)
    return E_INVALIDARG;
  // The plane is narrowed to the rectangle but keeps the full picture's pitch, so stepping down a
  // row still lands in the same column.
  src.base = src.At(UINT(rect->left), UINT(rect->top));
  src.width = UINT(w), src.height = UINT(h);
  const SurfaceWriting writing(ds);
  const UINT rows = UINT(h / step);
  InBands(rows, BandsFor(size_t(src.pitch) * src.height, rows), [&](UINT top, UINT bottom) {
    // Each band makes its own Halver, as the scratch rows cannot be shared between threads.
    Halver halver(src, halvings);
    halver.Rows(dst, top, bottom);
  });
  return S_OK;
}
