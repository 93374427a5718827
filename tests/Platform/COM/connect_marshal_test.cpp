// Marshalling interface pointers inside the process: through streams to other threads, normal and
// table data, releasing marshal data, and the free-threaded marshaler aggregated into objects.
#include <thread>

#include "atlcom.h"
#include "support/Support.h"

namespace {

// Writes interface pointers into memory streams and reads them back within one process, checking
// that the object itself comes out and that each reference is accounted for. The classes give
// three shapes: an object without IMarshal, one that aggregates the free-threaded marshaler, and
// an outer object that forwards IMarshal to an aggregated inner one. Make creates them with a
// single reference, and RefCount is compared before and after each marshalling step. Writing and
// reading share one stream position, so a test that marshals into its own stream rewinds it with
// Offset before reading.
struct IMarshalTestA : IUnknown {
  STDMETHOD(GetA)(LONG* value) PURE;
};
struct IMarshalTestB : IUnknown {
  STDMETHOD(GetB)(LONG* value) PURE;
};

}  // namespace

CORVANE_INTERFACE_ID(IMarshalTestA, "7E2A3C30-5D9F-4A43-8C86-2F4B8DAE3A03");
CORVANE_INTERFACE_ID(IMarshalTestB, "7E2A3C31-5D9F-4A43-8C86-2F4B8DAE3A03");
// Stands for an interface that none of the classes here lists in its map, so queries for it have
// to fail.
CORVANE_GUID(IID_IMarshalTestNone, "7E2A3C32-5D9F-4A43-8C86-2F4B8DAE3A03");

namespace {

// The AddRef is undone at once, so the result is the count before the call, with the caller's own
// reference in it.
ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// IStream::Seek takes its distance as a LARGE_INTEGER, which a plain number does not convert to.
LARGE_INTEGER Offset(LONGLONG n) {
  LARGE_INTEGER li;
  li.QuadPart = n;
  return li;
}

// Has no IMarshal entry, so the marshalling calls must handle it without the object's help. GetA
// gives 1 and GetB gives 2, so a value tells which method ran.
class ATL_NO_VTABLE CPlain : public CComObjectRootEx<CComMultiThreadModel>, public IMarshalTestA, public IMarshalTestB {
 public:
  // A query for IUnknown is answered with the first entry, so the IMarshalTestA pointer is also
  // the object's identity. Tests compare unmarshalled IUnknown pointers against it; changing the
  // order of the entries would break them.
  BEGIN_COM_MAP(CPlain)
  COM_INTERFACE_ENTRY(IMarshalTestA)
  COM_INTERFACE_ENTRY(IMarshalTestB)
  END_COM_MAP()
  STDMETHOD(GetA)(LONG* v) override {
    *v = 1;
    return S_OK;
  }
  STDMETHOD(GetB)(LONG* v) override {
    *v = 2;
    return S_OK;
  }
};

// An object that aggregates the free-threaded marshaler for IMarshal, as the system's classes do.
class ATL_NO_VTABLE CFreeThreaded : public CComObjectRootEx<CComMultiThreadModel>, public IMarshalTestA {
 public:
  // A query for IMarshal is passed to the marshaler held in m_pUnkMarshaler, so that member must
  // be set before clients can ask.
  BEGIN_COM_MAP(CFreeThreaded)
  COM_INTERFACE_ENTRY(IMarshalTestA)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pUnkMarshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  ~CFreeThreaded() { ++destroyed; }
  // The controlling unknown is this object, or the outer one when this object is itself
  // aggregated. What comes back is the marshaler's own inner unknown, whose references do not
  // count on the object, so holding it makes no cycle.
  HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pUnkMarshaler.p); }
  // Drops the marshaler while the object around it is still whole, before the destructors of its
  // members run.
  void FinalRelease() { m_pUnkMarshaler.Release(); }
  STDMETHOD(GetA)(LONG* v) override {
    *v = 10;
    return S_OK;
  }

  CComPtr<IUnknown> m_pUnkMarshaler;
  // Shared by all tests in the process, so a test reads it first and compares against that value,
  // never against zero.
  static inline int destroyed = 0;
};

// An outer object that aggregates a CFreeThreaded: the marshaler's controlling unknown is the outer one.
class ATL_NO_VTABLE COuter : public CComObjectRootEx<CComMultiThreadModel>, public IMarshalTestB {
 public:
  // IMarshalTestA and IMarshal both lead to the inner object, yet pointers obtained this way count
  // their references on the outer one.
  BEGIN_COM_MAP(COuter)
  COM_INTERFACE_ENTRY(IMarshalTestB)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshalTestA, m_inner)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_inner)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct() {
    // An aggregated object may be created only with a request for IUnknown, which is how the outer
    // object gets the inner's non-delegating unknown. Any other interface would delegate its
    // references back to the outer object.
    return ATL::CComCreator<CComAggObject<CFreeThreaded>>::CreateInstance(GetControllingUnknown(), IID_IUnknown,
                                                                          reinterpret_cast<void**>(&m_inner.p));
  }
  void FinalRelease() { m_inner.Release(); }
  STDMETHOD(GetB)(LONG* v) override {
    *v = 20;
    return S_OK;
  }
  CComPtr<IUnknown> m_inner;
};

// CComCreator queries the new object for I, so the returned pointer carries the only reference and
// the count starts at 1. EXPECT is used because ASSERT cannot return from a function with a
// result; on failure the pointer stays null.
template <class T, class I>
CComPtr<I> Make() {
  CComPtr<I> p;
  EXPECT_HR(S_OK, ATL::CComCreator<CComObject<T>>::CreateInstance(nullptr, __uuidof(I), reinterpret_cast<void**>(&p)));
  return p;
}

TEST(Marshalling, PointerGoesToAnotherThreadThroughAStream) {
  auto a = Make<CPlain, IMarshalTestA>();
  // A raw pointer, because CoGetInterfaceAndReleaseStream uses up the stream's reference. A
  // CComPtr would release it a second time.
  IStream* stream = nullptr;
  ASSERT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IMarshalTestA, a, &stream));
  EXPECT_EQ(2u, RefCount(a));  // the marshal data holds a reference

  IMarshalTestA* received = nullptr;
  LONG value = 0;
  std::thread worker([&] {
    HRESULT hr = CoGetInterfaceAndReleaseStream(stream, IID_IMarshalTestA, reinterpret_cast<void**>(&received));
    EXPECT_HR(S_OK, hr);
    if (SUCCEEDED(hr)) {
      received->GetA(&value);
      received->Release();
    }
  });
  // Both variables are written by the worker, so they may be read only after the join.
  worker.join();
  // The worker has already released this pointer. Only its address is compared, and a still keeps
  // the object alive.
  EXPECT_EQ(a.p, received);  // no proxy: the object itself
  EXPECT_EQ(1, value);
  EXPECT_EQ(1u, RefCount(a));  // the data's reference went to the thread, which released it
}

// Normal data starts at 2 references; unmarshalling passes the data's reference to out, and
// releasing out leaves 1, so round 1 finds nothing to give. Table data also starts at 2, but each
// round adds a reference and drops it again, staying at 2 until CoReleaseMarshalData brings it to
// 1.
TEST(Marshalling, NormalDataIsUsedOnceAndTableDataUntilReleased) {
  auto a = Make<CPlain, IMarshalTestA>();
  struct Case {
    const char* what;
    DWORD flags;
    ULONG refsWhileMarshalled;  // after unmarshalling once and releasing what came out
    HRESULT second;             // unmarshalling the same data again
    HRESULT release;            // CoReleaseMarshalData afterwards
  } cases[] = {
      {"normal", MSHLFLAGS_NORMAL, 1, CO_E_OBJNOTCONNECTED, CO_E_OBJNOTCONNECTED},
      {"table strong", MSHLFLAGS_TABLESTRONG, 2, S_OK, S_OK},
  };
  for (const Case& c : cases) {
    CComPtr<IStream> stream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ASSERT_HR(S_OK, CoMarshalInterface(stream, IID_IMarshalTestA, a, MSHCTX_INPROC, nullptr, c.flags)) << c.what;
    EXPECT_EQ(2u, RefCount(a)) << c.what;

    for (int round = 0; round < 2; ++round) {
      // The position stands behind the data after marshalling and after each read, so every round
      // has to go back to the start.
      stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
      // An address that is not null, so the check after a failed call proves that the call cleared
      // it.
      IUnknown* out = reinterpret_cast<IUnknown*>(1);
      // IID_NULL asks for the interface under which the pointer was marshalled.
      const HRESULT hr = CoUnmarshalInterface(stream, IID_NULL, reinterpret_cast<void**>(&out));
      EXPECT_HR(round == 0 ? S_OK : c.second, hr) << c.what << " round " << round;
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(static_cast<IUnknown*>(a.p), out) << c.what;
        out->Release();
      } else {
        EXPECT_EQ(nullptr, out) << c.what;
      }
      EXPECT_EQ(c.refsWhileMarshalled, RefCount(a)) << c.what << " round " << round;
    }
    stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_HR(c.release, CoReleaseMarshalData(stream)) << c.what;
    EXPECT_EQ(1u, RefCount(a)) << c.what;
    stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_HR(CO_E_OBJNOTCONNECTED, CoReleaseMarshalData(stream)) << c.what;  // nothing left to drop
  }
}

TEST(Marshalling, ReleasingDataThatWasNeverUnmarshalledDropsItsReference) {
  auto a = Make<CPlain, IMarshalTestA>();
  IStream* stream = nullptr;
  ASSERT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IMarshalTestA, a, &stream));
  EXPECT_EQ(2u, RefCount(a));
  // No Seek is needed, because CoMarshalInterThreadInterfaceInStream hands the stream back
  // positioned at its start.
  EXPECT_HR(S_OK, CoReleaseMarshalData(stream));
  // CoReleaseMarshalData drops only the object's reference. The stream still belongs to the
  // caller, and zero shows that this was its last holder.
  EXPECT_EQ(0u, stream->Release());
  EXPECT_EQ(1u, RefCount(a));
}

TEST(Marshalling, UnmarshallingAsAnotherInterfaceQueriesForIt) {
  auto a = Make<CPlain, IMarshalTestA>();
  // Adds a second reference to the same object, which is why the count in the loop is 2 and not 1.
  CComQIPtr<IMarshalTestB> b(a);
  struct Case {
    const IID* iid;
    HRESULT expected;
    // The exact address is compared. CPlain has two interface bases, so its IMarshalTestB pointer
    // differs from its IMarshalTestA pointer.
    void* pointer;
  } cases[] = {
      {&IID_IMarshalTestB, S_OK, static_cast<IMarshalTestB*>(b.p)},
      {&IID_IUnknown, S_OK, static_cast<IUnknown*>(a.p)},
      {&IID_IMarshalTestNone, E_NOINTERFACE, nullptr},
  };
  for (const Case& c : cases) {
    IStream* stream = nullptr;
    ASSERT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IMarshalTestA, a, &stream));
    void* out = reinterpret_cast<void*>(1);
    // The stream and its data are used up even in the E_NOINTERFACE row, so each row needs a new
    // stream and the count still ends at 2.
    EXPECT_HR(c.expected, CoGetInterfaceAndReleaseStream(stream, *c.iid, &out));
    EXPECT_EQ(c.pointer, out);
    // Every COM interface begins with the IUnknown methods, so out can be released without knowing
    // which interface it is.
    if (out) static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(2u, RefCount(a));  // this test's two; nothing held by the used-up data
  }
}

TEST(Marshalling, Failures) {
  auto a = Make<CPlain, IMarshalTestA>();
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  struct Case {
    const char* what;
    IStream* stream;
    IUnknown* object;
    const IID* iid;
    DWORD context;
    DWORD flags;
    HRESULT expected;
  } cases[] = {
      {"no stream", nullptr, a, &IID_IMarshalTestA, MSHCTX_INPROC, MSHLFLAGS_NORMAL, E_INVALIDARG},
      {"no object", stream, nullptr, &IID_IMarshalTestA, MSHCTX_INPROC, MSHLFLAGS_NORMAL, E_INVALIDARG},
      {"interface not answered", stream, a, &IID_IMarshalTestNone, MSHCTX_INPROC, MSHLFLAGS_NORMAL, E_NOINTERFACE},
      {"another process", stream, a, &IID_IMarshalTestA, MSHCTX_LOCAL, MSHLFLAGS_NORMAL, E_NOTIMPL},
      {"weak table data", stream, a, &IID_IMarshalTestA, MSHCTX_INPROC, MSHLFLAGS_TABLEWEAK, E_NOTIMPL},
      {"unknown flag", stream, a, &IID_IMarshalTestA, MSHCTX_INPROC, 0x100, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_HR(c.expected, CoMarshalInterface(c.stream, *c.iid, c.object, c.context, nullptr, c.flags)) << c.what;
    EXPECT_EQ(1u, RefCount(a)) << c.what;  // no reference left behind
  }
  STATSTG st{};
  // STATFLAG_NONAME keeps Stat from allocating a name that the caller would have to free. All rows
  // with a stream used this one, so a size of zero covers them together.
  stream->Stat(&st, STATFLAG_NONAME);
  EXPECT_EQ(0u, st.cbSize.QuadPart);  // nothing was written

  void* out = reinterpret_cast<void*>(1);
  EXPECT_HR(STG_E_READFAULT, CoUnmarshalInterface(stream, IID_NULL, &out));  // empty stream
  EXPECT_EQ(nullptr, out);
  const char garbage[40] = "not marshal data at all, not at all";
  // sizeof writes all 40 bytes, the text and the zeros that fill the array. The call then fails on
  // the content, not for lack of bytes as with the empty stream above.
  stream->Write(garbage, sizeof garbage, nullptr);
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  EXPECT_HR(RPC_E_INVALID_OBJREF, CoUnmarshalInterface(stream, IID_NULL, &out));
  EXPECT_HR(E_INVALIDARG, CoUnmarshalInterface(nullptr, IID_NULL, &out));
  EXPECT_HR(E_INVALIDARG, CoUnmarshalInterface(stream, IID_NULL, nullptr));
  IStream* unused = reinterpret_cast<IStream*>(1);
  EXPECT_HR(E_INVALIDARG, CoMarshalInterThreadInterfaceInStream(IID_IMarshalTestA, nullptr, &unused));
  EXPECT_EQ(nullptr, unused);
  EXPECT_HR(E_INVALIDARG, CoMarshalInterThreadInterfaceInStream(IID_IMarshalTestA, a, nullptr));

  // The stream goes even when unmarshalling fails.
  IStream* doomed = nullptr;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &doomed));
  // The extra reference keeps the stream alive past the call, so the final Release can return zero
  // and prove that the call dropped exactly one.
  doomed->AddRef();
  EXPECT_HR(STG_E_READFAULT, CoGetInterfaceAndReleaseStream(doomed, IID_NULL, &out));
  EXPECT_EQ(0u, doomed->Release());
}

// ---- the free-threaded marshaler ----

TEST(FreeThreadedMarshaler, AggregatedIntoAnObjectItAnswersIMarshalForIt) {
  const int destroyed = CFreeThreaded::destroyed;
  auto a = Make<CFreeThreaded, IMarshalTestA>();
  CComPtr<IUnknown> identity;
  ASSERT_HR(S_OK, a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));

  CComPtr<IMarshal> marshal;
  ASSERT_HR(S_OK, a->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
  // The three are a, identity and marshal.
  EXPECT_EQ(3u, RefCount(identity));  // IMarshal's reference is the object's
  CComPtr<IUnknown> back;
  ASSERT_HR(S_OK, marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
  EXPECT_EQ(identity.p, back.p);
  CComQIPtr<IMarshalTestA> again(marshal);
  EXPECT_EQ(a.p, again.p);
  // These two would otherwise keep the object alive past the destruction check at the end of the
  // test.
  back.Release();
  again.Release();

  CLSID unmarshaler = GUID_NULL;
  EXPECT_HR(S_OK,
            marshal->GetUnmarshalClass(IID_IMarshalTestA, a, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &unmarshaler));
  EXPECT_EQ(CLSID_InProcFreeMarshaler, unmarshaler);
  DWORD size = 0;
  EXPECT_HR(S_OK, marshal->GetMarshalSizeMax(IID_IMarshalTestA, a, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &size));
  EXPECT_GT(size, 0u);

  // Its marshal data is the direct pointer, readable by the marshalling calls and by itself.
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ASSERT_HR(S_OK, marshal->MarshalInterface(stream, IID_IMarshalTestA, a.p, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL));
  STATSTG st{};
  stream->Stat(&st, STATFLAG_NONAME);
  // The size announced as a maximum is exactly what was written.
  EXPECT_EQ(size, st.cbSize.QuadPart);
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  IMarshalTestA* out = nullptr;
  ASSERT_HR(S_OK, CoUnmarshalInterface(stream, IID_IMarshalTestA, reinterpret_cast<void**>(&out)));
  EXPECT_EQ(a.p, out);
  out->Release();
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  // Overwrites the used-up data from the start. Table data keeps its reference after
  // UnmarshalInterface below, so ReleaseMarshalData must follow, or the object would outlive its
  // clients.
  ASSERT_HR(S_OK, CoMarshalInterface(stream, IID_IMarshalTestA, a, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG));
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  ASSERT_HR(S_OK, marshal->UnmarshalInterface(stream, IID_IMarshalTestA, reinterpret_cast<void**>(&out)));
  EXPECT_EQ(a.p, out);
  out->Release();
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  EXPECT_HR(S_OK, marshal->ReleaseMarshalData(stream));
  // A direct pointer means nothing on another machine, so that context is refused.
  EXPECT_HR(E_NOTIMPL, marshal->GetUnmarshalClass(IID_IMarshalTestA, a, MSHCTX_DIFFERENTMACHINE, nullptr,
                                                  MSHLFLAGS_NORMAL, &unmarshaler));

  // No reference cycle: the object goes with its clients' last reference, and its marshaler with it.
  marshal.Release();
  identity.Release();
  EXPECT_EQ(destroyed, CFreeThreaded::destroyed);
  a.Release();
  EXPECT_EQ(destroyed + 1, CFreeThreaded::destroyed);
}

TEST(FreeThreadedMarshaler, InsideAnAggregateItsControllingUnknownIsTheOuterObject) {
  const int destroyed = CFreeThreaded::destroyed;
  auto outer = Make<COuter, IMarshalTestB>();
  CComPtr<IUnknown> identity;
  outer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));

  CComPtr<IMarshal> marshal;
  ASSERT_HR(S_OK, outer->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
  CComPtr<IUnknown> back;
  marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
  // The query went from the outer object through the inner one to the marshaler, and still the
  // identity is the outermost object's.
  EXPECT_EQ(identity.p, back.p);
  CComQIPtr<IMarshalTestB> outerAgain(marshal);
  EXPECT_EQ(outer.p, outerAgain.p);

  IStream* stream = nullptr;
  // outer has no GetA of its own; the pointer marshalled under this id comes from the inner
  // object.
  ASSERT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IMarshalTestA, outer, &stream));
  IMarshalTestA* a = nullptr;
  LONG value = 0;
  std::thread worker([&] {
    EXPECT_HR(S_OK, CoGetInterfaceAndReleaseStream(stream, IID_IMarshalTestA, reinterpret_cast<void**>(&a)));
    if (a) a->GetA(&value);
  });
  worker.join();
  // 10 is the inner object's answer; the outer object's own method gives 20.
  EXPECT_EQ(10, value);
  // This reference counts on the outer object, so the destruction check at the end depends on
  // dropping it.
  a->Release();

  back.Release();
  outerAgain.Release();
  marshal.Release();
  identity.Release();
  outer.Release();
  // The inner object is destroyed exactly once, together with the outer one.
  EXPECT_EQ(destroyed + 1, CFreeThreaded::destroyed);
}

TEST(FreeThreadedMarshaler, StandingAloneItIsItsOwnIdentity) {
  // Held as a raw pointer so that the last Release below can show its count. With no controlling
  // unknown given, this pointer is the marshaler's own identity.
  IUnknown* inner = nullptr;
  ASSERT_HR(S_OK, CoCreateFreeThreadedMarshaler(nullptr, &inner));
  CComPtr<IMarshal> marshal;
  ASSERT_HR(S_OK, inner->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
  CComPtr<IUnknown> back;
  marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
  EXPECT_EQ(inner, back.p);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, inner->QueryInterface(IID_IStream, &none));
  EXPECT_EQ(nullptr, none);
  back.Release();
  marshal.Release();
  EXPECT_EQ(0u, inner->Release());
  EXPECT_HR(E_INVALIDARG, CoCreateFreeThreadedMarshaler(nullptr, nullptr));
}

}  // namespace
