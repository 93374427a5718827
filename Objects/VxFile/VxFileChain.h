// The DirectShow decoding chain of one file or stream: from the decoder table row that sits in the
// chain's property node it puts a reader, a splitter and decoders into a graph, or takes the
// Windows Media road (ASF reader and DMO decoders), or falls back to the graph's own rendering of
// the file with the renderers stripped; the chosen video and audio outputs then go to the sink.
#pragma once
#include <string>
#include <vector>

#include "DSTL/DShowX/DSDecodeParser.h"
#include "DSTL/VxGraphHelpers.h"

// What a building step was working on, as the step log lines name it.
struct BuildStepRecord {
  IBaseFilter* pFirst = nullptr;
  LPCWSTR pszFirst = nullptr;
  const CLSID* pClsid = nullptr;
  IBaseFilter* pSecond = nullptr;
  LPCWSTR pszSecond = nullptr;
  DWORD dwFlag = 0;
};

class CVxFileChain : public CVxChainInputBase<CVxFileChain> {
 public:
  // How TryCreateFilter connects the given output pin to a new filter.
  enum class eConnect { Direct, Intelligent };

  CVxFileChain();
  ~CVxFileChain() override;

  void SetFileName(LPCWSTR file) { m_strFile = file ? file : u""; }
  const std::u16string& FileName() const { return m_strFile; }

  // Builds the graph for the file (table row, else the common chain) and connects it to a new sink.
  HRESULT CreateChain_Int();
  // The graph from the decoder table row; E_NOTIMPL when the row is missing or unusable.
  HRESULT CreateFileChain_New(LPCWSTR file);
  // The common chain: the graph's own rendering of the file, renderers stripped.
  HRESULT CreateFileChain_auto(LPCWSTR file);
  // The Windows Media road.
  HRESULT CreateASFSource(LPCWSTR file);
  // Tries the entries of a decoder list in order; `name` is the role in and the filter's graph
  // name out. An empty list gives S_OK and no filter; E_FAIL when every entry failed.
  HRESULT TryCreateFilter(LPCWSTR list, IBaseFilter** filter, std::u16string& name, IPin* output, eConnect connect,
                          LPCWSTR file);
  // Whether the source of the graph, filter or pin is live (a network protocol or a capture pin).
  bool IsLiveGraph(IUnknown* object, std::u16string* protocol = nullptr);
  // Removes `last` and every filter upstream of it, except `keep` and the filters upstream of it.
  HRESULT RemoveDecoders(IBaseFilter* last, IBaseFilter* keep);
  HRESULT LoggingBuildState(int step, HRESULT hr, const ChainErrorInfo* info) override;
  bool ConfigureFilter(IBaseFilter* filter);
  void Close();

  IPin* VideoPin() const { return m_cpVideoPin; }
  const PinArray& AudioPins() const { return m_audioPins; }
  bool IsLive() const { return m_bLive != 0; }

 private:
  struct Build;  // the state of one table-road build
  HRESULT GraphCreateRetrying(Build& b);
  HRESULT ReaderInsert(Build& b);
  HRESULT SplitterInsert(Build& b);
  HRESULT DvSplitterInsert(Build& b);
  void TracksRead(Build& b);
  void TransportPinsChoose(Build& b);
  void VideoChoose(Build& b);
  void InsertedSplitterAudio(Build& b);
  void AudioChooseOne(Build& b);
  CComPtr<IBaseFilter> DecoderFromList(Build& b, const std::u16string& list, LPCWSTR role, IPin* pin, LPCWSTR kind);
  void AudioChooseEvery(Build& b);
  // Renders the pin and keeps the first filter behind it (given in `kept`); its first free output
  // of the major type.
  HRESULT RenderPin(IPin* pin, REFGUID major, CComPtr<IPin>& output, IBaseFilter** kept = nullptr);
  // The logged file name: an address with its secrets hidden.
  std::u16string LogName(LPCWSTR file) const;

  std::u16string m_strFile;
  LONG m_bLive = 0;
  CComPtr<IPin> m_cpVideoPin;
  PinArray m_audioPins;
  CDecodeParser* m_pDecodeParser = nullptr;
};
