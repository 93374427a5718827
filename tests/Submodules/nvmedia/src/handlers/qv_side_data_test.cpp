// Frame-level strings and data blocks against a media frame's property node and SEI side data, both
// ways, over the frame factory's own side-data store; and a frame whose enumerations fail.
#include <gtest/gtest.h>

#include <cstring>

#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"
#include "nvkit/com/ComCalls.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "src/handlers/qv_bridge.win/qv_frame_times.h"

namespace nvkit::testing {
namespace {

// Fills side-data stores and media frames by hand, sends them through SideDataFromQv and
// SideDataToQv, and checks what arrives on the far side. Str and Data turn a failed lookup into a
// marker, "(none)" or a size of -1, so a test can assert that a name is absent. Frame supplies the
// media frame the outgoing direction reads from. Store creates its object through COM, so the
// thread running these tests must have COM initialised.
CComPtr<IQvSideData> Store() {
  CComPtr<IQvSideData> store;
  EXPECT_EQ(store.CoCreateInstance(CLSID_QvSideData, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  return store;
}

// The CComBSTR made from the name lives until the call returns, and text frees the returned string
// once its UTF-8 copy has been made.
std::string Str(IQvSideData* side, LPCWSTR name) {
  CComBSTR text;
  if (FAILED(side->QvStrGet(CComBSTR(name), &text))) return "(none)";
  return BstrToUtf8(text);
}

// One call serves two kinds of entry. With size 0 the second number is the integer itself, as in
// {0, -42}; with a positive size it is the address of that many bytes.
std::pair<LONG, LONGLONG> Data(IQvSideData* side, LPCWSTR name) {
  LONG size = -1;
  LONGLONG address = 0;
  if (FAILED(side->QvDataGet(CComBSTR(name), &size, &address))) return {-1, 0};
  return {size, address};
}

// Copies by length, so zero bytes inside a block are kept. The size must not be negative, so a
// failed Data result is not valid input here.
std::string Bytes(LONG size, LONGLONG address) {
  return std::string(reinterpret_cast<const char*>(static_cast<intptr_t>(address)), size);
}

// The frame has an audio unit and an empty plane list, since these tests look at its node and side
// data and not at samples. The unit must exist before FrameCreate, which takes a pointer to it.
std::shared_ptr<IMediaFrame> Frame(std::shared_ptr<INode> props, std::vector<NvFrameSideData> sideData) {
  NvAudioFormat audio;
  audio.sample_format = "s16";
  audio.channels = 2;
  audio.sample_rate = 48000;
  const auto unit = ObjectsFactoryGet()->UnitCreate({}, NvFormat::FromAudio(&audio), std::nullopt, {}, {}, nullptr);
  IMediaObjectsFactory::FrameContent content = std::vector<NvPlaneA>{};
  NvTime time;
  time.ts = 0;
  auto frame = ObjectsFactoryGet()->FrameCreate(unit.Value().get(), time, &content, {}, std::move(sideData),
                                                std::move(props));
  return std::move(frame).Value();
}

TEST(QvSideData, FromQv) {
  const CComPtr<IQvSideData> side = Store();
  side->QvStrSet(CComBSTR(u"title"), CComBSTR(u"Nachrichten \u00fcber"));
  side->QvDataSet(CComBSTR(u"counter"), 0, -42);
  // sizeof counts the closing zero, so the block is 22 bytes: 16 characters, "-user" and the zero.
  // The checks below use the same sizeof.
  const char sei[] = "0123456789abcdef-user";
  side->QvDataSet(CComBSTR(u"SEI_user_x"), sizeof(sei), reinterpret_cast<intptr_t>(sei));
  const char block[] = {1, 2, 3};
  side->QvDataSet(CComBSTR(u"block"), sizeof(block), reinterpret_cast<intptr_t>(block));

  const QvSideDataRead read = SideDataFromQv(side);
  ASSERT_TRUE(read.props);
  // The literal is split after \xbc because a hex escape takes in all hex digits that follow, and
  // the "be" of "ber" would become part of it.
  EXPECT_EQ(read.props->ValueGetConst("title").value.StringView(), "Nachrichten \xc3\xbc" "ber");
  EXPECT_EQ(read.props->ValueGetConst("counter").value.GetInt64(), -42);
  // A block with a size arrives as a chunk object inside the node's value, while size 0 gave a
  // plain integer above.
  const auto chunk = std::dynamic_pointer_cast<const IMediaChunk>(read.props->ValueGetConst("block").value.GetObject());
  ASSERT_TRUE(chunk);
  ASSERT_EQ(chunk->ChunkDataGet().size, 3u);
  EXPECT_EQ(std::memcmp(chunk->ChunkDataGet().data, block, 3), 0);
  // The SEI block is side data (a copy), not a value of the node.
  EXPECT_FALSE(read.props->ValueGetConst("SEI_user_x").value.HasValue());
  ASSERT_EQ(read.side_data.size(), 1u);
  EXPECT_EQ(read.side_data[0].type, FrameSideDataType::SEI_UNREGISTERED);
  EXPECT_EQ(read.side_data[0].data.Size(), sizeof(sei));
  EXPECT_NE(read.side_data[0].data.Data(), reinterpret_cast<const uint8_t*>(sei));
  EXPECT_EQ(std::memcmp(read.side_data[0].data.Data(), sei, sizeof(sei)), 0);

  // A frame with nothing gives no node.
  const QvSideDataRead empty = SideDataFromQv(Store());
  // The node is null here, not an empty map, so a caller has to test it before use.
  EXPECT_FALSE(empty.props);
  EXPECT_TRUE(empty.side_data.empty());
}

TEST(QvSideData, ToQvAndBack) {
  INode::Batch batch;
  batch.emplace_back(NvKey("title"), NvValue::FromString("Wetter"));
  // Booleans and doubles have no form of their own in the store and leave as text; both integer
  // types leave as data with size 0.
  batch.emplace_back(NvKey("live"), NvValue(true));
  batch.emplace_back(NvKey("gain"), NvValue(0.5));
  batch.emplace_back(NvKey("counter"), NvValue(int64_t{-42}));
  batch.emplace_back(NvKey("frames"), NvValue(uint64_t{7}));
  const uint8_t bytes[] = {9, 8, 7, 6};
  batch.emplace_back(NvKey("block"),
                     NvValue::FromObject(ObjectsFactoryGet()->ChunkCreate(4, bytes, {}, {}, {}, nullptr).Value()));
  // An empty map node is an object value that is not a chunk.
  INode::Batch inner;
  batch.emplace_back(NvKey("nested"), NvValue::FromObject(NodeCreateMap(inner)));
  // The texts differ in length, 9 bytes against 8, so a mix of the two blocks could not pass for
  // the last one.
  const std::string first = "first-sei", last = "last-sei";
  std::vector<NvFrameSideData> sideData;
  for (const std::string* text : {&first, &last})
    sideData.push_back({FrameSideDataType::SEI_UNREGISTERED,
                        DataRefMakeShared(text->size(), reinterpret_cast<const uint8_t*>(text->data())), nullptr});
  const auto frame = Frame(NodeCreateMap(batch), std::move(sideData));

  const CComPtr<IQvSideData> side = Store();
  SideDataToQv(*frame, side);
  EXPECT_EQ(Str(side, u"title"), "Wetter");
  EXPECT_EQ(Str(side, u"live"), "true");
  EXPECT_EQ(Str(side, u"gain"), "0.500000");  // the value's own text
  EXPECT_EQ(Data(side, u"counter"), (std::pair<LONG, LONGLONG>{0, -42}));
  EXPECT_EQ(Data(side, u"frames"), (std::pair<LONG, LONGLONG>{0, 7}));
  const auto [blockSize, blockAddress] = Data(side, u"block");
  EXPECT_EQ(Bytes(blockSize, blockAddress), std::string("\x09\x08\x07\x06"));
  // Several SEI blocks leave under one id: the last one stays. A node value is not carried.
  const auto [seiSize, seiAddress] = Data(side, u"sei_user");
  EXPECT_EQ(Bytes(seiSize, seiAddress), last);
  EXPECT_EQ(Data(side, u"nested").first, -1);
  EXPECT_EQ(Str(side, u"nested"), "(none)");

  // And back: texts, integers, chunks and the SEI block come back as they left.
  const QvSideDataRead back = SideDataFromQv(side);
  ASSERT_TRUE(back.props);
  // The boolean left as text and returns as the string "true": its type does not survive the round
  // trip, while the integer's does.
  EXPECT_EQ(back.props->ValueGetConst("live").value.StringView(), "true");
  EXPECT_EQ(back.props->ValueGetConst("counter").value.GetInt64(), -42);
  ASSERT_EQ(back.side_data.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.side_data[0].data.Data()), back.side_data[0].data.Size()),
            last);
}

// A frame whose enumerations fail at once.
class FailingSideData : public CRefCounted<FailingSideData, IQvSideData> {
 public:
  // The methods leave their out parameters untouched, so a caller that skips the HRESULT would
  // read whatever it had put there.
  STDMETHODIMP QvDataGetByIndex(LONG, BSTR*, LONG*, LONGLONG*) override { return E_FAIL; }
  STDMETHODIMP QvDataGet(BSTR, LONG*, LONGLONG*) override { return E_FAIL; }
  STDMETHODIMP QvDataSet(BSTR, LONG, LONGLONG) override { return E_FAIL; }
  STDMETHODIMP QvObjGetByIndex(LONG, BSTR*, IUnknown**, LONG) override { return E_FAIL; }
  STDMETHODIMP QvObjGet(BSTR, IUnknown**, LONG) override { return E_FAIL; }
  STDMETHODIMP QvObjSet(BSTR, IUnknown*) override { return E_FAIL; }
  STDMETHODIMP QvStrGetByIndex(LONG, BSTR*, BSTR*) override { return E_FAIL; }
  STDMETHODIMP QvStrGet(BSTR, BSTR*) override { return E_FAIL; }
  STDMETHODIMP QvStrSet(BSTR, BSTR) override { return E_FAIL; }
};

TEST(QvSideData, FailingEnumerationGivesNothing) {
  const CComPtr<FailingSideData> failing = FailingSideData::Make();
  const QvSideDataRead read = SideDataFromQv(failing);
  // The outcome matches that of an empty store: a null node and no side data.
  EXPECT_FALSE(read.props);
  EXPECT_TRUE(read.side_data.empty());
}

}  // namespace
}  // namespace nvkit::testing
