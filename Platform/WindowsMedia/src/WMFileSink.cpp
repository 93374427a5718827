// The file sink: a complete, seekable ASF file (duration and index in its header).
#include <fcntl.h>
#include <unistd.h>

#include "WMSinkBase.h"
#include "win/utf.h"

namespace corvane::wmf {

namespace {
// Open only records the path; the ASF output starts in PacketsBegin, once the stream layout is
// known, and PacketsEnd, Close or the destructor finishes it. The path, the closed flag and the
// muxer are used under m_lock, except in the destructor.
class CWMFileSink final : public CWMSinkBase<CWMFileSink, IWMWriterFileSink2> {
 public:
  ~CWMFileSink() override { m_muxer.Finish(); }

  // Creates the file at once, so that a path that cannot be written fails here.
  STDMETHOD(Open)(const WCHAR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard guard(m_lock);
    const std::string path = win::ToUtf8(name);
    // O_TRUNC empties an existing file at this point. The descriptor is needed only for the check,
    // since the muxer later opens the same path itself.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    ::close(fd);
    m_path = path;
    m_closed = false;
    return S_OK;
  }
  STDMETHOD(Start)(QWORD) override { return S_OK; }
  STDMETHOD(Stop)(QWORD) override { return S_OK; }
  STDMETHOD(IsStopped)(BOOL* p) override {
    if (!p) return E_POINTER;
    *p = FALSE;
    return S_OK;
  }
  STDMETHOD(GetFileDuration)(QWORD* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }
  STDMETHOD(GetFileSize)(QWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    // The size is what the file system shows now, so bytes still buffered by the muxer are not
    // counted. Before Open, or when stat fails, the result is 0.
    struct stat st{};
    *p = !m_path.empty() && ::stat(m_path.c_str(), &st) == 0 ? static_cast<QWORD>(st.st_size) : 0;
    return S_OK;
  }
  // Finishes the file when it is still being written.
  STDMETHOD(Close)() override {
    std::lock_guard guard(m_lock);
    // From here PacketsBegin refuses to start a file until Open is called again.
    m_closed = true;
    // The callbacks go before the trailer is written, so a failure in Finish reaches the caller
    // only as the return value.
    Status().Clear();
    // Finish gives S_FALSE when no file is being written, which counts as success here.
    return m_muxer.Finish() == E_FAIL ? E_FAIL : S_OK;
  }
  STDMETHOD(IsClosed)(BOOL* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    *p = m_closed ? TRUE : FALSE;
    return S_OK;
  }

  STDMETHOD(PacketsBegin)(const MuxLayout& layout) override {
    std::lock_guard guard(m_lock);
    if (m_path.empty() || m_closed) return NS_E_NOT_CONFIGURED;
    const HRESULT hr = m_muxer.OpenFile(m_path, layout);
    if (FAILED(hr)) Status().Report(WMT_ERROR, hr);
    return hr;
  }
  STDMETHOD(PacketsWrite)(const AVPacket* packet) override {
    std::lock_guard guard(m_lock);
    // Packets that arrive before PacketsBegin, or after the file was finished, are dropped with a
    // success code, so FAILED() stays false for the writer.
    if (!m_muxer.IsOpen()) return S_FALSE;
    const HRESULT hr = m_muxer.Write(packet);
    if (FAILED(hr)) Status().Report(WMT_ERROR, hr);
    return hr;
  }
  STDMETHOD(PacketsEnd)() override {
    std::lock_guard guard(m_lock);
    // After Close the muxer is already gone and this yields S_FALSE, which is not reported as an
    // error.
    const HRESULT hr = m_muxer.Finish();
    if (FAILED(hr)) Status().Report(WMT_ERROR, hr);
    return hr;
  }

 private:
  std::mutex m_lock;
  std::string m_path;
  bool m_closed = false;
  AsfMuxer m_muxer;
};
}  // namespace

}  // namespace corvane::wmf

HRESULT WMCreateWriterFileSink(IWMWriterFileSink** pp) {
  if (!pp) return E_POINTER;
  *pp = corvane::wmf::CWMFileSink::Make().Detach();
  return S_OK;
}
