// Texture tags, the factory's GPU allocator, wrapped textures, clones and the texture object.
#include <gtest/gtest.h>

#include <cstring>

#include "Base/VxModule.h"
#include "DXTestDevices.h"
#include "DirectX/DXTexture.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"

namespace {
using corvane::test::FactoryDevice;
using corvane::test::Desc;
using corvane::test::MakeDevice;

// Checks how DX11Texture wrappers, the tags stored on Direct3D textures and the GPU allocator work
// together. DX_TextureCreate takes a texture from the allocator published on the factory, and the
// last release of the wrapper family returns it to a cache unless someone else still holds it.
// Several tests therefore use raw pointers and release by hand, because the moment of the release
// is what they test. The others read tags, clone textures, derive video properties from format and
// tag, and fetch texture objects from a fake GPU frame.
CComPtr<ID3D11Texture2D> TextureOf(DX11Texture* wrapper) {
  // TextureGet hands out a reference, which the smart pointer releases when the caller drops it.
  CComPtr<ID3D11Texture2D> texture;
  wrapper->TextureGet(&texture);
  return texture;
}

// Puts another object in place of "allocator.gpu" for the life of the scope.
class AllocatorSwap {
 public:
  explicit AllocatorSwap(IUnknown* replacement) : m_side(QvFactory_Get()) {
    // The current allocator has to be saved before the slot is overwritten, or the destructor
    // would have nothing to put back.
    m_side->QvObjGet(m_name, &m_saved, FALSE);
    m_side->QvObjSet(m_name, replacement);
  }
  // The destructor also runs when an ASSERT leaves the test early, so later tests find the
  // allocator in place again.
  ~AllocatorSwap() { m_side->QvObjSet(m_name, m_saved); }

 private:
  CComQIPtr<IQvSideData> m_side;
  CComBSTR m_name{u"allocator.gpu"};
  // This reference keeps the allocator alive while it is out of the factory's store.
  CComPtr<IUnknown> m_saved;
};

// A COM object that offers nothing beyond IUnknown, so asking it for the allocator interface
// fails.
class Unrelated final : public CRefCounted<Unrelated, IUnknown> {};
}  // namespace

TEST(DXTexture, TagIdentifiersFollowTheNameRule) {
  auto bytes = [](const char* name) {
    // The identifier is compared as its 16 bytes in memory, which avoids the byte order of the
    // wider GUID fields.
    const GUID guid = DX_TagGuid(name);
    std::array<BYTE, 16> out;
    std::memcpy(out.data(), &guid, 16);
    return out;
  };
  // Bytes 8 to 15 of the base lowercased as Windows-1252 text: 0xCE becomes 0xEE.
  const std::array<BYTE, 16> query = {'_', 'q', 'u', 'e', 'r', 'y', '_', 0x6B,
                                      0xAE, 0x0E, 0xEE, 0xF5, 0x16, 0x2F, 0x19, 0x00};
  // The name's seven characters fill bytes 0 to 6 and the rest comes from the base that the empty
  // name yields. Lowercasing reaches byte 7 as well, where 0x4B becomes 0x6B.
  EXPECT_EQ(bytes("_query_"), query);
  // Long names count with their first 15 bytes, lowercased.
  EXPECT_EQ(bytes("ABCDEFGHIJKLMNOPQRST"), bytes("abcdefghijklmno"));
  const std::array<BYTE, 16> empty = {0x00, 0x9C, 0x36, 0xB8, 0x43, 0x29, 0xB1, 0x4B,
                                      0xAE, 0x0E, 0xCE, 0xF5, 0x16, 0x2F, 0x19, 0x00};
  // Without a name the base comes back as it is, not lowercased: byte 10 stays 0xCE.
  EXPECT_EQ(bytes(""), empty);
  EXPECT_EQ(bytes(nullptr), empty);
}

TEST(DXTexture, DescriptionLine) {
  const D3D11_TEXTURE2D_DESC desc = Desc(1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0x28,
                                         D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 2);
  // The bind and misc flags are printed in hexadecimal without a prefix, the misc flags padded to
  // four digits: 0x28 reads 28 and 2 reads 0002. CPU access is added as words.
  EXPECT_EQ(std::u16string(DX_TextureDescText(&desc)),
            u"1920x1080 Fmt:87 Mip:1 Usage:0 BindFlags:28 MiscFlags:0002 CPURead CPUWrite");
  EXPECT_EQ(std::u16string(DX_TextureDescText(nullptr)), u"NULL");
}

TEST(DXTexture, AllocatorTexturesGoBackToTheCacheOnTheLastRelease) {
  auto device = FactoryDevice();
  ASSERT_TRUE(device);
  const D3D11_TEXTURE2D_DESC desc = Desc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM);
  DX11Texture* wrapper = nullptr;
  ASSERT_EQ(DX_TextureCreate(device, &wrapper, &desc), S_OK);
  // Watched without a reference of its own: a texture still held by a caller stays out of the cache.
  ID3D11Texture2D* first = TextureOf(wrapper).p;
  CComPtr<IUnknown> allocator;
  EXPECT_EQ(wrapper->AllocatorGet(&allocator), S_OK);
  CComPtr<IQvAllocatorTexture> published;
  ASSERT_EQ(DX_AllocatorTextureGet(&published), S_OK);
  // COM identity is settled by comparing IUnknown pointers, so different interface pointers to one
  // object still count as equal.
  EXPECT_TRUE(allocator.IsEqualObject(published));

  // A child lets only its parent go; the parent's last release puts the texture in the cache.
  DX11Texture* child = DX11TextureNewChild(wrapper);
  EXPECT_TRUE(TextureOf(child).IsEqualObject(first));
  // The child still refers to its parent, so this release is not the last one and the texture must
  // not enter the cache yet.
  wrapper->Release();
  // A failed tag read leaves the variable alone, so starting at 0 makes a missing tag count as not
  // cached.
  LONGLONG inCache = 0;
  DX_DataGet(first, DX_TAG_IN_CACHE, &inCache);
  EXPECT_EQ(inCache, 0);
  // Releasing the child lets the parent go too, and that puts the texture in the cache.
  child->Release();
  DX_DataGet(first, DX_TAG_IN_CACHE, &inCache);
  EXPECT_EQ(inCache, 1);

  // The next texture of that description is the cached one, out of the cache again.
  ASSERT_EQ(DX_TextureCreate(device, &wrapper, &desc), S_OK);
  // Both earlier references were given up above, so the raw wrapper pointer could be overwritten
  // without leaking.
  EXPECT_TRUE(TextureOf(wrapper).IsEqualObject(first));
  DX_DataGet(first, DX_TAG_IN_CACHE, &inCache);
  EXPECT_EQ(inCache, 0);
  wrapper->Release();
}

TEST(DXTexture, ATextureStillHeldByACallerStaysOutOfTheCache) {
  auto device = FactoryDevice();
  ASSERT_TRUE(device);
  const D3D11_TEXTURE2D_DESC desc = Desc(48, 24, DXGI_FORMAT_B8G8R8A8_UNORM);
  DX11Texture* wrapper = nullptr;
  ASSERT_EQ(DX_TextureCreate(device, &wrapper, &desc), S_OK);
  // Unlike in the test before, this is a counted reference, and it is what keeps the texture from
  // being cached for reuse.
  CComPtr<ID3D11Texture2D> held = TextureOf(wrapper);
  DX_DataSet(held, LONG(eQvCC_UYVY));
  wrapper->Release();
  // The format starts at -1, so a tag removed by the release would leave -1 and fail the check.
  LONGLONG inCache = 0, format = -1;
  DX_DataGet(held, DX_TAG_IN_CACHE, &inCache);
  DX_DataGet(held, DX_TAG_PIXEL_FORMAT, &format);
  EXPECT_EQ(inCache, 0);
  EXPECT_EQ(format, eQvCC_UYVY);  // the caller's picture keeps its layout
  // The next texture of that description is another one: the held one is not shared.
  ASSERT_EQ(DX_TextureCreate(device, &wrapper, &desc), S_OK);
  // Handing out the held texture again would let two users write to the same pixels.
  EXPECT_FALSE(TextureOf(wrapper).IsEqualObject(held));
  wrapper->Release();
}

TEST(DXTexture, CreationFailsWithoutAUsableAllocator) {
  auto device = FactoryDevice();
  const D3D11_TEXTURE2D_DESC desc = Desc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(DX_TextureCreate(device, nullptr, &desc), E_INVALIDARG);
  DX11Texture* wrapper = nullptr;
  {
    // With a null object in the slot, the lookup reports that nothing was found, and texture
    // creation turns this into E_UNEXPECTED.
    AllocatorSwap swap(nullptr);
    IQvAllocatorTexture* none = nullptr;
    EXPECT_EQ(DX_AllocatorTextureGet(&none), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(DX_TextureCreate(device, &wrapper, &desc), E_UNEXPECTED);
  }
  {
    auto unrelated = Unrelated::Make();
    // The first swap ended with its block, so this one saves the real allocator and not the null
    // put there before.
    AllocatorSwap swap(unrelated);
    IQvAllocatorTexture* none = nullptr;
    EXPECT_EQ(DX_AllocatorTextureGet(&none), E_NOINTERFACE);
    // The lookup's own error differs from the first block, but creation reports the same
    // E_UNEXPECTED for both.
    EXPECT_EQ(DX_TextureCreate(device, &wrapper, &desc), E_UNEXPECTED);
  }
  // The failed creations must leave the caller's pointer untouched.
  EXPECT_EQ(wrapper, nullptr);
}

TEST(DXTexture, TagReadsAndWrites) {
  auto device = FactoryDevice();
  CComPtr<ID3D11Texture2D> texture;
  const D3D11_TEXTURE2D_DESC desc = Desc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  // 42 is a marker: it shows that a read of a missing tag does not write to the output.
  LONGLONG value = 42;
  EXPECT_EQ(DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &value), DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(DX_DataGet(texture, "", &value), E_INVALIDARG);
  // A device cannot carry a tag. Reading reports E_INVALIDARG, while writing to the same object
  // below reports E_NOINTERFACE.
  EXPECT_EQ(DX_DataGet(device, DX_TAG_PIXEL_FORMAT, &value), E_INVALIDARG);  // no device child
  // No tag name is passed here; the value goes under the pixel format tag, as the next read shows.
  ASSERT_EQ(DX_DataSet(texture, static_cast<LONG>(eQvCC_RGB32)), S_OK);
  EXPECT_EQ(DX_DataGet(texture, DX_TAG_PIXEL_FORMAT, &value), S_OK);
  // The tag is stored as 32 bits and read as 64, so a value with its top bit set comes back
  // negative: 0x80000000 reads as 0xFFFFFFFF80000000.
  EXPECT_EQ(value, static_cast<LONGLONG>(static_cast<LONG>(eQvCC_RGB32)));  // sign-extended
  EXPECT_EQ(DX_DataSet(device, 1), E_NOINTERFACE);

  // An external texture has no allocator tag; an empty wrapper has no texture.
  CComPtr<DX11Texture> external;
  // Attach takes over the reference that DX11TextureNew returns; a plain assignment would add a
  // second one and leak the wrapper.
  external.Attach(DX11TextureNew(texture, true));
  CComPtr<IUnknown> allocator;
  EXPECT_EQ(external->AllocatorGet(&allocator), DXGI_ERROR_NOT_FOUND);
  DX11Texture* empty = DX11TextureNew(nullptr, true);
  EXPECT_EQ(empty->AllocatorGet(&allocator), HRESULT_FROM_WIN32(ERROR_EMPTY));
  ID3D11Texture2D* none = nullptr;
  // A wrapper without a texture is a valid state: the call succeeds and yields null, while asking
  // for the allocator reports ERROR_EMPTY.
  EXPECT_EQ(empty->TextureGet(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(empty->TextureGet(nullptr), E_POINTER);
  empty->Release();
}

TEST(DXTexture, ClonesOfStagingTexturesAreSharedRenderTargets) {
  auto device = FactoryDevice();
  CComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  std::vector<BYTE> pixels(8 * 8 * 4, 0x5A);
  const D3D11_TEXTURE2D_DESC desc = Desc(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                         D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
  // The row pitch is 8 texels of 4 bytes, which makes 32.
  D3D11_SUBRESOURCE_DATA data{pixels.data(), 32, 0};
  CComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &staging), S_OK);

  // A default-usage texture cannot be mapped for reading, so it is first copied into a staging
  // texture. CopyResource needs equal size and format, which the shared description provides.
  auto firstByte = [&](ID3D11Texture2D* texture) {
    CComPtr<ID3D11Texture2D> readable;
    device->CreateTexture2D(&desc, nullptr, &readable);
    context->CopyResource(readable, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    context->Map(readable, 0, D3D11_MAP_READ, 0, &mapped);
    return static_cast<BYTE*>(mapped.pData)[0];
  };
  // Mode 0 first: a released clone goes to the cache and comes back with its old content.
  for (INT mode : {0, -1}) {
    DX11Texture* clone = nullptr;
    ASSERT_EQ(DX_TextureClone(staging, &clone, mode), S_OK);
    const D3D11_TEXTURE2D_DESC made = DX_TextureDescGet(TextureOf(clone));
    // The source is a staging texture without bind flags, so usage, binding and sharing are set
    // for the clone and not copied over.
    EXPECT_EQ(made.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(made.BindFlags, 0x28u);
    EXPECT_EQ(made.MiscFlags, UINT(D3D11_RESOURCE_MISC_SHARED));
    EXPECT_EQ(made.CPUAccessFlags, 0u);
    // Mode -1 copies the pixels, so the fill byte 0x5A comes back; mode 0 makes the texture
    // without them and reads 0.
    EXPECT_EQ(firstByte(TextureOf(clone)), mode ? 0x5A : 0) << mode;
    LONGLONG format = 0;
    // The source has no pixel format tag, and cloning must not invent one.
    EXPECT_EQ(DX_DataGet(TextureOf(clone), DX_TAG_PIXEL_FORMAT, &format), DXGI_ERROR_NOT_FOUND);
    clone->Release();
  }
}

TEST(DXTexture, VideoPropertiesOfTextures) {
  auto device = FactoryDevice();
  // A layout tag turns the texture size into the picture size: for NV12 in R8, 480 x 4 = 1920 and
  // 1620 x 2/3 = 1080; for UYVY two pixels share a texel, so 960 becomes 1920. With the texel flag
  // the tag is ignored and the texture's own size returned. RGB heights come out negative, YUV
  // heights positive.
  struct Case {
    D3D11_TEXTURE2D_DESC desc;
    LONG tag;  // 0: none
    bool texel;
    LONG fcc, width, height;
  } cases[] = {
      {Desc(480, 1620, DXGI_FORMAT_R8_UNORM), eQvCC_NV12, false, eQvCC_NV12, 1920, 1080},
      {Desc(480, 1620, DXGI_FORMAT_R8_UNORM), eQvCC_NV12, true, eQvCC_RGB8, 480, -1620},
      {Desc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM), 0, false, eQvCC_ARGB32, 64, -32},
      {Desc(64, 32, DXGI_FORMAT_B8G8R8X8_UNORM), 0, false, eQvCC_RGB32, 64, -32},
      {Desc(64, 32, DXGI_FORMAT_NV12), 0, false, eQvCC_NV12, 64, 32},
      {Desc(960, 1080, DXGI_FORMAT_B8G8R8A8_UNORM), eQvCC_UYVY, false, eQvCC_UYVY, 1920, 1080},
  };
  for (const Case& c : cases) {
    CComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&c.desc, nullptr, &texture), S_OK);
    // Writing 0 would still create a tag, so untagged cases skip the call and the type follows
    // from the DXGI format.
    if (c.tag) DX_DataSet(texture, c.tag);
    DX11Texture* wrapper = DX11TextureNew(texture, true);
    VX_VID_PROPS stored{};
    // A texture knows no frame rate, so the 25 must come from the stored properties, while type
    // and size are derived even though they were stored as zero.
    stored.dblRate = 25.0;
    wrapper->VidPropsSet(&stored);
    VX_VID_PROPS props{};
    ASSERT_EQ(wrapper->VidPropsGet(&props, c.texel), S_OK);
    EXPECT_EQ(props.fccType, c.fcc) << c.desc.Format;
    EXPECT_EQ(props.nWidth, c.width) << c.desc.Format;
    EXPECT_EQ(props.nHeight, c.height) << c.desc.Format;
    // The flags hold the texture's real DXGI format, even where the tag gives the picture another
    // type.
    EXPECT_EQ(props.eGPUFlags, static_cast<eGPUTextureFormat>(c.desc.Format));
    EXPECT_EQ(props.dblRate, 25.0);
    wrapper->Release();
  }
}

namespace {
// A GPU frame that hands out one texture object for every field.
class GpuFrame final : public CRefCounted<GpuFrame, corvane::test::FakeQvFrame, IQvFrameGPU> {
 public:
  CComPtr<IUnknown> texture;
  // Without a texture the caller gets null and E_FAIL, which is how the test plays a frame that
  // has no texture object.
  STDMETHOD(QvVideoGetTexture)(LONG, IUnknown** out, BSTR) override {
    if (!out) return E_POINTER;
    *out = texture;
    // The assignment above copies the bare pointer, so the caller's reference has to be added
    // here.
    if (texture) texture->AddRef();
    return texture ? S_OK : E_FAIL;
  }
  STDMETHOD(QvVideoLock)(eQvLockType, LONG, VX_VID_PROPS*, QV_VID_PTR*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvVideoUnlock)() override { return E_NOTIMPL; }
  STDMETHOD(QvSettingsSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvSettingsGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
};
}  // namespace

TEST(DXTexture, TextureObjectsOfGpuFrames) {
  auto device = FactoryDevice();
  CComPtr<ID3D11Texture2D> texture;
  const D3D11_TEXTURE2D_DESC desc = Desc(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  CComPtr<DX11Texture> parent;
  parent.Attach(DX11TextureNew(texture, true));

  auto made = GpuFrame::Make();
  // The cast names the base through which the frame is passed on as IUnknown.
  IUnknown* frame = static_cast<IQvFrameGPU*>(made.p);
  EXPECT_FALSE(DX11TextureHas(DX11TextureFromFrame(frame, 0)));  // no texture object yet
  CComPtr<ID3D11Texture2D> none;
  // The frame's own E_FAIL does not come through; the helper reports ERROR_EMPTY. An object that
  // is no frame at all gives E_NOINTERFACE.
  EXPECT_EQ(DX_FrameTextureGet(0, frame, &none), HRESULT_FROM_WIN32(ERROR_EMPTY));
  EXPECT_EQ(DX_FrameTextureGet(0, device, &none), E_NOINTERFACE);

  made->texture = static_cast<IDX11Texture*>(parent.p);
  // The fake ignores the field number, so field 1 leads to the same texture object as field 0.
  CAutoObj<DX11Texture> held = DX11TextureFromFrame(frame, 1);
  ASSERT_TRUE(DX11TextureHas(held));
  EXPECT_TRUE(DX11TextureTexGet(held).IsEqualObject(texture));
  // Whatever wrapper the frame helper returns, its root has to be the object the frame handed out.
  EXPECT_EQ(DX11TextureRootGet(held), parent.p);
  CComPtr<IUnknown> id;
  EXPECT_EQ(DX_FrameTextureIdGet(frame, &id), S_OK);
  // The identity is that of the texture object, not of the Direct3D texture inside it.
  EXPECT_TRUE(id.IsEqualObject(static_cast<IDX11Texture*>(parent.p)));
}
