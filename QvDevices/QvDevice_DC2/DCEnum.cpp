// The listing of the boards' channels: the walk both sides share, and each worker class's
// EnumDevicesXML over it (the capture side keeps what its list held, the render side starts empty
// and publishes the output choices: stream type, keying modes, genlock sources).
#include "DCEnum.h"

#include <cwchar>
#include <string>

#include "Base/VxLog.h"
#include "QvCaptureDC.h"
#include "QvCaptureDCLog.h"
#include "QvRendererDC.h"
#include "XML/XMLOptionList.h"
#include "XML/XMLProps.h"

namespace DCHelper {

namespace {

constexpr const char* kCaptureSource = "QvDevices\\QvDevice_DC2\\QvCaptureDC";
constexpr const char* kRenderSource = "QvDevices\\QvDevice_DC2\\QvRendererDC";

// A board handle of the listing, closed again however the walk leaves it.
class ListedBoard {
 public:
  explicit ListedBoard(HANDLE board) : m_board(board) {}
  ~ListedBoard() { VHD_CloseBoardHandle(m_board); }
  // Not copyable, because a second copy would close the same handle again.
  ListedBoard(const ListedBoard&) = delete;
  ListedBoard& operator=(const ListedBoard&) = delete;

 private:
  HANDLE m_board;
};

struct BoardFacts {
  // The zeros stand for any property the kit does not write: a board whose channel counts stay
  // zero adds nothing to the list.
  ULONG type = 0;
  ULONG eFlag = 0;
  ULONG receivers = 0;
  ULONG transmitters = 0;
};

BoardFacts BoardFactsRead(HANDLE board) {
  BoardFacts facts;
  VHD_GetBoardProperty(board, DC_BP_BOARD_TYPE, &facts.type);
  VHD_GetBoardProperty(board, DC_BP_E_FLAG, &facts.eFlag);
  VHD_GetBoardProperty(board, DC_BP_NB_RXCHANNEL, &facts.receivers);
  VHD_GetBoardProperty(board, DC_BP_NB_TXCHANNEL, &facts.transmitters);
  return facts;
}

ULONG ChannelTypeRead(HANDLE board, eIPSide side, int channel) {
  const LONG property = side == eIPSide::Receive ? RxChannelTypeProperty(channel) : TxChannelTypeProperty(channel);
  ULONG type = 0;
  // A non-zero status is a failure; whatever the call may have written is discarded and the
  // channel is named as type 0.
  if (VHD_GetBoardProperty(board, static_cast<ULONG>(property), &type)) type = 0;
  return type;
}

// A negative board number marks a call that concerns no single board and selects the text without
// an index. Receive failures are logged as errors, transmit failures at trace level.
void KitFailureLog(eIPSide side, const char16_t* call, int board, ULONG status) {
  if (side == eIPSide::Receive) {
    if (board < 0)
      VX_TRACE_AT(kCaptureSource, eVxLL_Error, "VxCaptureDC::EnumDevicesXML", u"%ws() FAILED uRes = %d (%ws)", call,
                  status, ErrorText(status));
    else
      VX_TRACE_AT(kCaptureSource, eVxLL_Error, "VxCaptureDC::EnumDevicesXML", u"%ws(%d) FAILED uRes = %d (%ws)", call,
                  board, status, ErrorText(status));
    return;
  }
  if (board < 0)
    VX_TRACE_AT(kRenderSource, eVxLL_Trace, "QvRendererDC::EnumDevicesXML",
                u"###Err### DCHelper::FillDevices - %ws() FAILED uRes = %d (%ws)\n", call, status, ErrorText(status));
  else
    VX_TRACE_AT(kRenderSource, eVxLL_Trace, "QvRendererDC::EnumDevicesXML",
                u"###Err### DCHelper::FillDevices - %ws(%d) FAILED uRes = %d (%ws)\n", call, board, status,
                ErrorText(status));
}

}  // namespace

bool IsKeyingBoard(ULONG boardType) { return boardType == 1 || boardType == 3 || boardType == 7; }

LPCWSTR BoardTypeName(ULONG boardType) {
  // The position in the table is the board type, so entries cannot be reordered or removed: type 7
  // gives "DELTA-3G" and type 11 gives "IP". Types 8 to 10 hold the unknown name as placeholders,
  // and 17 and above fall back to it through the bounds check.
  static constexpr LPCWSTR kNames[] = {u"DELTA-hd",      u"DELTA-hd",      u"DELTA-hd",   u"DELTA-sd",  u"DELTA-dvi",
                                       u"DELTA-codec",   u"DELTA-3G",      u"DELTA-3G",   u"UNKNOWN board",
                                       u"UNKNOWN board", u"UNKNOWN board", u"IP",         u"DELTA-h4k2", u"FLEX-dp",
                                       u"FLEX-sdi",      u"DELTA-12G",     u"FLEX-hmi"};
  return boardType < std::size(kNames) ? kNames[boardType] : u"UNKNOWN board";
}

HRESULT BoardsWalk(const XMLNodePtr& props, eIPSide side, const std::function<void(const DCChannelListing&)>& onChannel) {
  ULONG version = 0, boards = 0;
  // Nothing has been listed when this fails, and the failure ends the walk. A board that fails to
  // open below costs just its own channels.
  if (ULONG status = VHD_GetApiInfo(&version, &boards)) {
    KitFailureLog(side, u"VHD_GetApiInfo", -1, status);
    return KitResult(status);
  }
  for (ULONG index = 0; index < boards; ++index) {
    HANDLE board = nullptr;
    if (ULONG status = VHD_OpenBoardHandle(index, &board, nullptr, 0)) {
      KitFailureLog(side, u"VHD_Openm_hBoard", static_cast<int>(index), status);
      continue;
    }
    // Created after the open succeeded, so a skipped board is not closed. The handle is released
    // at the end of this pass, and also when the callback throws to leave the walk.
    const ListedBoard closer(board);
    const BoardFacts facts = BoardFactsRead(board);
    DC_IP_CONFIG ip{};
    // The configuration is read for IP boards alone, since the reading also updates the state kept
    // in the tree. It is read once per board and shared by the board's channels.
    const bool ipValid = facts.type == VxCaptureDC::kBoardIP && IPConfigRead(props, side, &ip);
    const ULONG channels = side == eIPSide::Receive ? facts.receivers : facts.transmitters;
    for (ULONG channel = 0; channel < channels; ++channel) {
      const ULONG type = ChannelTypeRead(board, side, static_cast<int>(channel));
      char16_t name[128] = {};
      // A type 7 board without the e flag, with 4 receivers and 4 transmitters, board index 0 and
      // receive channel 2, gives "DELTA-3G-key-44 0 RX2" and then the channel type. The board
      // index keeps two identical boards apart, which matters because both classes use the name as
      // the map key.
      swprintf_s(name, 128, u"%ws%ws%ws-%d%d %d %ws%d %ws", BoardTypeName(facts.type), facts.eFlag ? u"-e" : u"",
                 IsKeyingBoard(facts.type) ? u"-key" : u"", facts.receivers, facts.transmitters, index,
                 side == eIPSide::Receive ? u"RX" : u"TX", channel, ChannelTypeName(type));
      // The name and the configuration point to locals of this loop, so the callback has to copy
      // what it wants to keep beyond the call.
      DCChannelListing listing;
      listing.name = name;
      listing.boardType = facts.type;
      listing.boardIndex = index;
      listing.channel = static_cast<int>(channel);
      listing.receivers = facts.receivers;
      listing.transmitters = facts.transmitters;
      listing.keying = IsKeyingBoard(facts.type);
      listing.ipConfig = ipValid ? &ip : nullptr;
      onChannel(listing);
    }
  }
  return S_OK;
}

}  // namespace DCHelper

namespace {

using DCHelper::DCChannelListing;

XMLNodePtr TreeOf(const CAutoObj<IVxNode>& node) { return XMLNodePtr(CoXMLNode::FromUnknown(node.Peek())); }

// Adds the worker under its name; a name already listed is kept as it is.
template <class Worker>
bool ListingAdd(CVxDeviceMap<Worker>* map, const CAutoObj<Worker>& worker, LPCWSTR name) {
  CComBSTR key(name);
  // The cast gives the thrown value exactly the type that the `catch (HRESULT)` of both listings
  // expects, as handlers do not convert between integer types.
  if (!key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return map->Add(key, worker) != FALSE;
}

// The transmit stream type a channel's output takes, as the render object publishes it.
INT TxStreamTypePublished(int channel) { return channel >= 3 ? 12 : static_cast<INT>(DCHelper::TxStreamType(channel)); }

void KeyingDeclare(CoXMLNode* tree) {
  // The values and the texts are matched by position and both end with a null pointer, so a new
  // mode needs an entry at the same place in each list.
  static const LPCWSTR kValues[] = {u"disable",    u"internal_aIn", u"internal_aKey", u"external",
                                    u"mixing_ain", u"mixing_akey",  nullptr};
  static const LPCWSTR kTexts[] = {u"Disable Keying",     u"Internal & audio-in", u"internal & audio-key",
                                   u"External",           u"Mixing & audio-in",   u"Mixing & audio-key",
                                   nullptr};
  XMLOptionListDeclare(tree, u"keying", kValues, kTexts);
}

// The genlock sources of a keying board: "local", one "RX%d-input" per receiver and "BB-input",
// offered for `genlock::source`, each option carrying its kit source as "genlock-id"; the choice
// (kept when already set) gives `genlock::genlock-id`.
void GenlockDeclare(CoXMLNode* tree, ULONG receivers) {
  // Values and ids are filled in step, as an option later finds its id by position. With 4
  // receivers the ids are 0 for "local", 1, 2, 6 and 7 for RX0 to RX3, and 3 for "BB-input".
  std::vector<std::u16string> values{u"local"};
  std::vector<INT> ids{0};
  for (ULONG n = 0; n < receivers; ++n) {
    char16_t text[32] = {};
    swprintf_s(text, 32, u"RX%d-input", n);
    values.emplace_back(text);
    // The first two receivers take ids 1 and 2, later ones continue from 6: n = 2 gives 6 and n =
    // 3 gives 7. Id 3 belongs to "BB-input".
    ids.push_back(static_cast<INT>(n < 2 ? n + 1 : n + 4));
  }
  values.emplace_back(u"BB-input");
  ids.push_back(3);
  std::vector<LPCWSTR> list;
  // These pointers refer to text inside `values`, so they are taken once it has stopped growing; a
  // reallocation could move the strings and leave the pointers dangling.
  for (const auto& v : values) list.push_back(v.c_str());
  list.push_back(nullptr);
  XMLNodePtr genlock;
  if (!tree->NodeGetByPath(genlock, u"genlock", true) || genlock.IsEmpty()) return;
  CSimpleArray<XMLNodePtr> options;
  XMLOptionListDeclare(genlock.Peek(), u"source", list.data(), list.data(), &options);
  for (int i = 0; i < options.GetSize(); ++i) options[i].Peek()->AttrIntSet(u"genlock-id", ids[i], true);
  CComBSTR current;
  PropsGetStr(genlock.Peek(), u"source", current);
  // The default is written when no source is chosen, so listing again does not undo an earlier
  // choice.
  if (!current.Length()) PropsStringSet(genlock.Peek(), u"source", u"local", true, false);
  QvRendererDC::GenlockChoiceApply(tree);
}

}  // namespace

// The result is either a negative HRESULT or the number of entries in the map. That number
// includes entries from before the call, because the map is not emptied here.
int VxCaptureDC::EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxCaptureDC>* map) {
  VX_ASSERT_TEXT_AT(DCLog::kSource, map && !node.IsEmpty(), "_pMapDevices && _pProps");
  if (!map || node.IsEmpty()) return E_POINTER;
  CComPtr<IVxNode> shared(node.Peek());
  try {
    const HRESULT hr = DCHelper::BoardsWalk(TreeOf(node), DCHelper::eIPSide::Receive, [&](const DCChannelListing& c) {
      DC_TRACE("VxCaptureDC::EnumDevicesXML", u"QvCaptureDC::EnumDevicesXML - BoardName: %ws, nRX: %d, nTX: %d", c.name,
               c.receivers, c.transmitters);
      CAutoObj<VxCaptureDC> worker(new VxCaptureDC());
      worker.Peek()->ListingSet(CComBSTR(c.name), shared);
      worker.Peek()->ChannelSet(c.boardType, c.boardIndex, c.channel);
      // Workers without a valid IP configuration, including those of boards that are not IP
      // boards, keep the one they were built with.
      if (c.ipConfig) worker.Peek()->IPConfigSet(*c.ipConfig);
      ListingAdd(map, worker, c.name);
      DC_TRACE("VxCaptureDC::EnumDevicesXML", u"BoardName: %ws  added to MapDevice sucessfully.", c.name);
    });
    if (FAILED(hr)) return hr;
  } catch (HRESULT hr) {
    return hr;
  }
  return map->GetSize();
}

int QvRendererDC::EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<QvRendererDC>* map) {
  if (!map || node.IsEmpty()) return E_POINTER;
  // Old workers go before the walk begins, so a failed walk leaves at most the channels found up
  // to that point and none from the previous listing.
  map->RemoveAll();
  CComPtr<IVxNode> shared(node.Peek());
  const XMLNodePtr tree = TreeOf(node);
  try {
    const HRESULT hr = DCHelper::BoardsWalk(tree, DCHelper::eIPSide::Transmit, [&](const DCChannelListing& c) {
      const INT streamType = TxStreamTypePublished(c.channel);
      // The stream type, keying modes and genlock sources are written to the tree passed in by the
      // caller, which all channels of the walk share, not to a tree per worker.
      PropsIntSet(tree, u"stream-type", &streamType, true, false);
      if (c.keying) {
        KeyingDeclare(tree.Peek());
        GenlockDeclare(tree.Peek(), c.receivers);
      }
      CAutoObj<QvRendererDC> worker;
      // A callback has no result to return, so it throws; the exception passes through BoardsWalk,
      // which closes its board, and becomes the return value below.
      if (FAILED(QvRendererDC::CreateInstance(&worker))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
      worker.Peek()->ListingSet(CComBSTR(c.name), shared);
      worker.Peek()->ChannelSet(c.boardType, c.boardIndex, c.channel);
      if (c.ipConfig) worker.Peek()->IPConfigSet(*c.ipConfig);
      ListingAdd(map, worker, c.name);
    });
    if (FAILED(hr)) return hr;
  } catch (HRESULT hr) {
    return hr;
  }
  return map->GetSize();
}

HRESULT QvRendererDC::CreateInstance(CAutoObj<QvRendererDC>* worker) {
  if (!worker) return E_POINTER;
  *worker = CAutoObj<QvRendererDC>(new (std::nothrow) QvRendererDC());
  return worker->IsEmpty() ? E_OUTOFMEMORY : S_OK;
}

// Copies the id of the chosen source to `genlock::genlock-id`. The listing calls it after
// declaring the sources, and the renderer component calls it when the source property changes.
void QvRendererDC::GenlockChoiceApply(CoXMLNode* tree) {
  XMLNodePtr genlock;
  if (!tree || !tree->NodeGetByPath(genlock, u"genlock", false) || genlock.IsEmpty()) return;
  CComBSTR choice;
  PropsGetStr(genlock.Peek(), u"source", choice);
  XMLNodePtr option;
  // The options hang below the scheme node by their value: the choice "RX2-input" is looked up
  // under "source::RX2-input" and yields id 6. A null string is replaced first, as it cannot be
  // appended.
  const std::u16string path = std::u16string(XMLParse::kSchemeName) + u"::source::" + (choice.m_str ? choice.m_str : u"");
  // An empty or unlisted choice leaves the previous id in place.
  if (!choice.Length() || !genlock.Peek()->NodeGetByPath(option, path.c_str(), false) || option.IsEmpty()) return;
  const INT id = PropsIntGet(option.Peek(), u"genlock-id", 0);
  PropsIntSet(genlock.Peek(), u"genlock-id", &id, true, false);
}
