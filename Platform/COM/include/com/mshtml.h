// The HTML object model interfaces a hosted control reaches through its page: the window with its
// frames collection, the document and the location, each whole and in slot order. The interfaces
// these hand out but nothing here implements are declared only.
#pragma once
#include "com/oleauto.h"
#include "com/unknown.h"
#include "objbase.h"

// Lays out binary interface tables through which code in a page host reaches the window, its
// document and its location, plus stub bases for objects that stand in for them. A client
// typically starts at a window, takes the document from get_document or the location from
// get_location, and can come back from the document through get_parentWindow. Callers reach
// methods by table position, so the declaration order of the abstract structs is a contract. The
// three Base structs hold no state: they fill each table position beyond IUnknown with a failing
// answer, so a deriving object writes only the operations it serves, plus QueryInterface, AddRef
// and Release.
struct IHTMLElement;
struct IHTMLElementCollection;
struct IHTMLSelectionObject;
struct IHTMLStyleSheet;
struct IHTMLStyleSheetsCollection;
struct IHTMLImageElementFactory;
struct IHTMLOptionElementFactory;
struct IHTMLEventObj;
struct IHTMLScreen;
struct IOmHistory;
struct IOmNavigator;
// The window hands out these two types before they are defined, and the document in turn hands out
// the window. Pointers to incomplete types are enough for the signatures, so these forward
// declarations break the cycle.
struct IHTMLLocation;
struct IHTMLDocument2;

// Derives from IDispatch, so three IUnknown slots and four IDispatch slots come first: counting
// from 0, item is slot 7 and get_length slot 8. The window interface continues from slot 9, so a
// method added here would shift the whole window table.
struct IHTMLFramesCollection2 : IDispatch {
  // The index is a variant because the object model lets a frame be asked for by number or by
  // name. The result is a variant too, which the caller owns and must clear.
  STDMETHOD(item)(VARIANT* pvarIndex, VARIANT* pvarResult) PURE;
  STDMETHOD(get_length)(LONG* p) PURE;
};
// Differs from the window's and the document's identifiers only in the last digit of the first
// group: 4426 here, 4427 for IHTMLWindow2 and 4425 for IHTMLDocument2. A slip in that digit makes
// QueryInterface hand out a table of another shape.
CORVANE_INTERFACE_ID(IHTMLFramesCollection2, "332C4426-26CB-11D0-B483-00C04FD90119");

// The window is itself a frames collection, so one pointer serves as both. With the nine inherited
// slots, get_frames is slot 9 and the closing get_external slot 76. Inserting, removing or
// reordering a method changes what an already built client calls, without a compile error on
// either side.
struct IHTMLWindow2 : IHTMLFramesCollection2 {
  // As with the other getters that return an interface, COM rules make the returned pointer a
  // counted reference that the caller must release.
  STDMETHOD(get_frames)(IHTMLFramesCollection2** p) PURE;
  // By COM convention a string passed in stays the caller's, so an implementation that keeps it
  // must make its own copy. A string returned through a BSTR* belongs to the caller, who frees it
  // with SysFreeString.
  STDMETHOD(put_defaultStatus)(BSTR v) PURE;
  STDMETHOD(get_defaultStatus)(BSTR* p) PURE;
  STDMETHOD(put_status)(BSTR v) PURE;
  STDMETHOD(get_status)(BSTR* p) PURE;
  // The expression is script text, not a function pointer. The number returned through timerID is
  // what clearTimeout takes to cancel the call before it runs.
  STDMETHOD(setTimeout)(BSTR expression, LONG msec, VARIANT* language, LONG* timerID) PURE;
  STDMETHOD(clearTimeout)(LONG timerID) PURE;
  STDMETHOD(alert)(BSTR message) PURE;
  // The user's answer comes back in confirmed, separate from the HRESULT: a call can succeed while
  // the answer is VARIANT_FALSE. VARIANT_TRUE is -1, not 1, so test against VARIANT_FALSE instead
  // of comparing with 1.
  STDMETHOD(confirm)(BSTR message, VARIANT_BOOL* confirmed) PURE;
  STDMETHOD(prompt)(BSTR message, BSTR defstr, VARIANT* textdata) PURE;
  STDMETHOD(get_Image)(IHTMLImageElementFactory** p) PURE;
  STDMETHOD(get_location)(IHTMLLocation** p) PURE;
  STDMETHOD(get_history)(IOmHistory** p) PURE;
  STDMETHOD(close)() PURE;
  STDMETHOD(put_opener)(VARIANT v) PURE;
  STDMETHOD(get_opener)(VARIANT* p) PURE;
  STDMETHOD(get_navigator)(IOmNavigator** p) PURE;
  STDMETHOD(put_name)(BSTR v) PURE;
  STDMETHOD(get_name)(BSTR* p) PURE;
  // In the HTML object model the topmost window is its own parent. A walk up the frames therefore
  // ends when the parent is the same object as the current window, not at a null pointer; compare
  // the two through their IUnknown pointers, as COM identity requires.
  STDMETHOD(get_parent)(IHTMLWindow2** p) PURE;
  // Takes replace as a VARIANT_BOOL and returns a window, whereas the document's open takes
  // variants and returns an IDispatch. The two share a name but not a signature, so an override of
  // one does not satisfy the other.
  STDMETHOD(open)(BSTR url, BSTR name, BSTR features, VARIANT_BOOL replace, IHTMLWindow2** pomWindowResult) PURE;
  STDMETHOD(get_self)(IHTMLWindow2** p) PURE;
  STDMETHOD(get_top)(IHTMLWindow2** p) PURE;
  STDMETHOD(get_window)(IHTMLWindow2** p) PURE;
  STDMETHOD(navigate)(BSTR url) PURE;
  // Handler properties take the VARIANT by value, and it still belongs to the caller. An
  // implementation that stores a handler has to copy it with VariantCopy, which also adds a
  // reference when it holds an object.
  STDMETHOD(put_onfocus)(VARIANT v) PURE;
  STDMETHOD(get_onfocus)(VARIANT* p) PURE;
  STDMETHOD(put_onblur)(VARIANT v) PURE;
  STDMETHOD(get_onblur)(VARIANT* p) PURE;
  STDMETHOD(put_onload)(VARIANT v) PURE;
  STDMETHOD(get_onload)(VARIANT* p) PURE;
  STDMETHOD(put_onbeforeunload)(VARIANT v) PURE;
  STDMETHOD(get_onbeforeunload)(VARIANT* p) PURE;
  STDMETHOD(put_onunload)(VARIANT v) PURE;
  STDMETHOD(get_onunload)(VARIANT* p) PURE;
  STDMETHOD(put_onhelp)(VARIANT v) PURE;
  STDMETHOD(get_onhelp)(VARIANT* p) PURE;
  STDMETHOD(put_onerror)(VARIANT v) PURE;
  STDMETHOD(get_onerror)(VARIANT* p) PURE;
  STDMETHOD(put_onresize)(VARIANT v) PURE;
  STDMETHOD(get_onresize)(VARIANT* p) PURE;
  STDMETHOD(put_onscroll)(VARIANT v) PURE;
  STDMETHOD(get_onscroll)(VARIANT* p) PURE;
  // The main step from a window to its page. The table position is fixed at slot 52, whichever
  // other operations the object really serves.
  STDMETHOD(get_document)(IHTMLDocument2** p) PURE;
  STDMETHOD(get_event)(IHTMLEventObj** p) PURE;
  // Typed as plain IUnknown: by Automation convention the caller queries the result for
  // IEnumVARIANT to walk the frames.
  STDMETHOD(get__newEnum)(IUnknown** p) PURE;
  STDMETHOD(showModalDialog)(BSTR dialog, VARIANT* varArgIn, VARIANT* varOptions, VARIANT* varArgOut) PURE;
  // helpArg is a VARIANT by value here, while the dialog arguments just above are pointers.
  // Swapping one form for the other changes the calling convention of that slot.
  STDMETHOD(showHelp)(BSTR helpURL, VARIANT helpArg, BSTR features) PURE;
  STDMETHOD(get_screen)(IHTMLScreen** p) PURE;
  STDMETHOD(get_Option)(IHTMLOptionElementFactory** p) PURE;
  STDMETHOD(focus)() PURE;
  STDMETHOD(get_closed)(VARIANT_BOOL* p) PURE;
  STDMETHOD(blur)() PURE;
  STDMETHOD(scroll)(LONG x, LONG y) PURE;
  STDMETHOD(get_clientInformation)(IOmNavigator** p) PURE;
  // Repeats until cancelled, unlike setTimeout, so the returned timerID has to be kept for
  // clearInterval.
  STDMETHOD(setInterval)(BSTR expression, LONG msec, VARIANT* language, LONG* timerID) PURE;
  STDMETHOD(clearInterval)(LONG timerID) PURE;
  STDMETHOD(put_offscreenBuffering)(VARIANT v) PURE;
  STDMETHOD(get_offscreenBuffering)(VARIANT* p) PURE;
  STDMETHOD(execScript)(BSTR code, BSTR language, VARIANT* pvarRet) PURE;
  STDMETHOD(toString)(BSTR* String) PURE;
  STDMETHOD(scrollBy)(LONG x, LONG y) PURE;
  STDMETHOD(scrollTo)(LONG x, LONG y) PURE;
  STDMETHOD(moveTo)(LONG x, LONG y) PURE;
  STDMETHOD(moveBy)(LONG x, LONG y) PURE;
  STDMETHOD(resizeTo)(LONG x, LONG y) PURE;
  STDMETHOD(resizeBy)(LONG x, LONG y) PURE;
  STDMETHOD(get_external)(IDispatch** p) PURE;
};
CORVANE_INTERFACE_ID(IHTMLWindow2, "332C4427-26CB-11D0-B483-00C04FD90119");

// A separate interface with its own identifier and a single method of its own, get_Script at slot
// 7. A client that needs just the page's script names can ask for this alone.
struct IHTMLDocument : IDispatch {
  // Gives the page's script namespace as an IDispatch, so script functions and globals are found
  // by name at run time through GetIDsOfNames and Invoke.
  STDMETHOD(get_Script)(IDispatch** p) PURE;
};
CORVANE_INTERFACE_ID(IHTMLDocument, "626FC520-A41E-11CF-A731-00A0C9082637");

// Continues IHTMLDocument's table: get_all is slot 8 and the closing createStyleSheet slot 115. A
// pointer to this interface can be used as an IHTMLDocument without conversion, but an object's
// QueryInterface still has to recognize both identifiers, because C++ derivation alone does not
// make it answer them.
struct IHTMLDocument2 : IHTMLDocument {
  STDMETHOD(get_all)(IHTMLElementCollection** p) PURE;
  STDMETHOD(get_body)(IHTMLElement** p) PURE;
  STDMETHOD(get_activeElement)(IHTMLElement** p) PURE;
  STDMETHOD(get_images)(IHTMLElementCollection** p) PURE;
  STDMETHOD(get_applets)(IHTMLElementCollection** p) PURE;
  STDMETHOD(get_links)(IHTMLElementCollection** p) PURE;
  STDMETHOD(get_forms)(IHTMLElementCollection** p) PURE;
  STDMETHOD(get_anchors)(IHTMLElementCollection** p) PURE;
  STDMETHOD(put_title)(BSTR v) PURE;
  STDMETHOD(get_title)(BSTR* p) PURE;
  STDMETHOD(get_scripts)(IHTMLElementCollection** p) PURE;
  STDMETHOD(put_designMode)(BSTR v) PURE;
  STDMETHOD(get_designMode)(BSTR* p) PURE;
  STDMETHOD(get_selection)(IHTMLSelectionObject** p) PURE;
  STDMETHOD(get_readyState)(BSTR* p) PURE;
  STDMETHOD(get_frames)(IHTMLFramesCollection2** p) PURE;
  STDMETHOD(get_embeds)(IHTMLElementCollection** p) PURE;
  STDMETHOD(get_plugins)(IHTMLElementCollection** p) PURE;
  STDMETHOD(put_alinkColor)(VARIANT v) PURE;
  STDMETHOD(get_alinkColor)(VARIANT* p) PURE;
  STDMETHOD(put_bgColor)(VARIANT v) PURE;
  STDMETHOD(get_bgColor)(VARIANT* p) PURE;
  STDMETHOD(put_fgColor)(VARIANT v) PURE;
  STDMETHOD(get_fgColor)(VARIANT* p) PURE;
  STDMETHOD(put_linkColor)(VARIANT v) PURE;
  STDMETHOD(get_linkColor)(VARIANT* p) PURE;
  STDMETHOD(put_vlinkColor)(VARIANT v) PURE;
  STDMETHOD(get_vlinkColor)(VARIANT* p) PURE;
  STDMETHOD(get_referrer)(BSTR* p) PURE;
  STDMETHOD(get_location)(IHTMLLocation** p) PURE;
  STDMETHOD(get_lastModified)(BSTR* p) PURE;
  STDMETHOD(put_URL)(BSTR v) PURE;
  STDMETHOD(get_URL)(BSTR* p) PURE;
  STDMETHOD(put_domain)(BSTR v) PURE;
  STDMETHOD(get_domain)(BSTR* p) PURE;
  STDMETHOD(put_cookie)(BSTR v) PURE;
  STDMETHOD(get_cookie)(BSTR* p) PURE;
  STDMETHOD(put_expando)(VARIANT_BOOL v) PURE;
  STDMETHOD(get_expando)(VARIANT_BOOL* p) PURE;
  STDMETHOD(put_charset)(BSTR v) PURE;
  STDMETHOD(get_charset)(BSTR* p) PURE;
  STDMETHOD(put_defaultCharset)(BSTR v) PURE;
  STDMETHOD(get_defaultCharset)(BSTR* p) PURE;
  STDMETHOD(get_mimeType)(BSTR* p) PURE;
  STDMETHOD(get_fileSize)(BSTR* p) PURE;
  STDMETHOD(get_fileCreatedDate)(BSTR* p) PURE;
  STDMETHOD(get_fileModifiedDate)(BSTR* p) PURE;
  STDMETHOD(get_fileUpdatedDate)(BSTR* p) PURE;
  STDMETHOD(get_security)(BSTR* p) PURE;
  STDMETHOD(get_protocol)(BSTR* p) PURE;
  STDMETHOD(get_nameProp)(BSTR* p) PURE;
  // In the HTML object model the array is one-dimensional with VARIANT elements, each holding a
  // piece of text, and not an array of BSTR. The caller keeps the array and destroys it after the
  // call.
  STDMETHOD(write)(SAFEARRAY* psarray) PURE;
  STDMETHOD(writeln)(SAFEARRAY* psarray) PURE;
  STDMETHOD(open)(BSTR url, VARIANT name, VARIANT features, VARIANT replace, IDispatch** pomWindowResult) PURE;
  STDMETHOD(close)() PURE;
  STDMETHOD(clear)() PURE;
  // The command is chosen by a name string, not a number. Support and availability are separate
  // questions: a command can be supported yet disabled at the moment, for example when nothing is
  // selected.
  STDMETHOD(queryCommandSupported)(BSTR cmdID, VARIANT_BOOL* pfRet) PURE;
  STDMETHOD(queryCommandEnabled)(BSTR cmdID, VARIANT_BOOL* pfRet) PURE;
  STDMETHOD(queryCommandState)(BSTR cmdID, VARIANT_BOOL* pfRet) PURE;
  STDMETHOD(queryCommandIndeterm)(BSTR cmdID, VARIANT_BOOL* pfRet) PURE;
  STDMETHOD(queryCommandText)(BSTR cmdID, BSTR* pcmdText) PURE;
  STDMETHOD(queryCommandValue)(BSTR cmdID, VARIANT* pcmdValue) PURE;
  // Two outcomes to check: the HRESULT tells whether the call worked, and pfRet whether the
  // command was carried out.
  STDMETHOD(execCommand)(BSTR cmdID, VARIANT_BOOL showUI, VARIANT value, VARIANT_BOOL* pfRet) PURE;
  STDMETHOD(execCommandShowHelp)(BSTR cmdID, VARIANT_BOOL* pfRet) PURE;
  STDMETHOD(createElement)(BSTR eTag, IHTMLElement** newElem) PURE;
  STDMETHOD(put_onhelp)(VARIANT v) PURE;
  STDMETHOD(get_onhelp)(VARIANT* p) PURE;
  STDMETHOD(put_onclick)(VARIANT v) PURE;
  STDMETHOD(get_onclick)(VARIANT* p) PURE;
  STDMETHOD(put_ondblclick)(VARIANT v) PURE;
  STDMETHOD(get_ondblclick)(VARIANT* p) PURE;
  STDMETHOD(put_onkeyup)(VARIANT v) PURE;
  STDMETHOD(get_onkeyup)(VARIANT* p) PURE;
  STDMETHOD(put_onkeydown)(VARIANT v) PURE;
  STDMETHOD(get_onkeydown)(VARIANT* p) PURE;
  STDMETHOD(put_onkeypress)(VARIANT v) PURE;
  STDMETHOD(get_onkeypress)(VARIANT* p) PURE;
  STDMETHOD(put_onmouseup)(VARIANT v) PURE;
  STDMETHOD(get_onmouseup)(VARIANT* p) PURE;
  STDMETHOD(put_onmousedown)(VARIANT v) PURE;
  STDMETHOD(get_onmousedown)(VARIANT* p) PURE;
  STDMETHOD(put_onmousemove)(VARIANT v) PURE;
  STDMETHOD(get_onmousemove)(VARIANT* p) PURE;
  STDMETHOD(put_onmouseout)(VARIANT v) PURE;
  STDMETHOD(get_onmouseout)(VARIANT* p) PURE;
  STDMETHOD(put_onmouseover)(VARIANT v) PURE;
  STDMETHOD(get_onmouseover)(VARIANT* p) PURE;
  STDMETHOD(put_onreadystatechange)(VARIANT v) PURE;
  STDMETHOD(get_onreadystatechange)(VARIANT* p) PURE;
  STDMETHOD(put_onafterupdate)(VARIANT v) PURE;
  STDMETHOD(get_onafterupdate)(VARIANT* p) PURE;
  STDMETHOD(put_onrowexit)(VARIANT v) PURE;
  STDMETHOD(get_onrowexit)(VARIANT* p) PURE;
  STDMETHOD(put_onrowenter)(VARIANT v) PURE;
  STDMETHOD(get_onrowenter)(VARIANT* p) PURE;
  STDMETHOD(put_ondragstart)(VARIANT v) PURE;
  STDMETHOD(get_ondragstart)(VARIANT* p) PURE;
  STDMETHOD(put_onselectstart)(VARIANT v) PURE;
  STDMETHOD(get_onselectstart)(VARIANT* p) PURE;
  STDMETHOD(elementFromPoint)(LONG x, LONG y, IHTMLElement** elementHit) PURE;
  // The way back from document to window, at slot 108. A control that was given just the document
  // uses it to reach the frames and the window's other operations.
  STDMETHOD(get_parentWindow)(IHTMLWindow2** p) PURE;
  STDMETHOD(get_styleSheets)(IHTMLStyleSheetsCollection** p) PURE;
  // These update handlers stand apart from put_onafterupdate, which is at slot 97, while this one
  // is at slot 110. Grouping them together for tidiness would move every slot in between.
  STDMETHOD(put_onbeforeupdate)(VARIANT v) PURE;
  STDMETHOD(get_onbeforeupdate)(VARIANT* p) PURE;
  STDMETHOD(put_onerrorupdate)(VARIANT v) PURE;
  STDMETHOD(get_onerrorupdate)(VARIANT* p) PURE;
  STDMETHOD(toString)(BSTR* String) PURE;
  STDMETHOD(createStyleSheet)(BSTR bstrHref, LONG lIndex, IHTMLStyleSheet** ppnewStyleSheet) PURE;
};
CORVANE_INTERFACE_ID(IHTMLDocument2, "332C4425-26CB-11D0-B483-00C04FD90119");

// Splits the page address into properties. For a page on port 8080 of a host named server, host is
// "server:8080", hostname is "server" and port is "8080". The port is a string like the other
// parts, so a numeric use has to convert it. The table runs from put_href at slot 7 to toString at
// slot 26.
struct IHTMLLocation : IDispatch {
  STDMETHOD(put_href)(BSTR v) PURE;
  STDMETHOD(get_href)(BSTR* p) PURE;
  STDMETHOD(put_protocol)(BSTR v) PURE;
  STDMETHOD(get_protocol)(BSTR* p) PURE;
  STDMETHOD(put_host)(BSTR v) PURE;
  STDMETHOD(get_host)(BSTR* p) PURE;
  STDMETHOD(put_hostname)(BSTR v) PURE;
  STDMETHOD(get_hostname)(BSTR* p) PURE;
  STDMETHOD(put_port)(BSTR v) PURE;
  STDMETHOD(get_port)(BSTR* p) PURE;
  STDMETHOD(put_pathname)(BSTR v) PURE;
  STDMETHOD(get_pathname)(BSTR* p) PURE;
  STDMETHOD(put_search)(BSTR v) PURE;
  STDMETHOD(get_search)(BSTR* p) PURE;
  STDMETHOD(put_hash)(BSTR v) PURE;
  STDMETHOD(get_hash)(BSTR* p) PURE;
  // VARIANT_TRUE asks for the page afresh from the server, VARIANT_FALSE allows a cached copy.
  STDMETHOD(reload)(VARIANT_BOOL flag) PURE;
  // Loads the new address in place of the current history entry, while assign adds an entry, so
  // after replace the back button does not return to the old page.
  STDMETHOD(replace)(BSTR bstr) PURE;
  STDMETHOD(assign)(BSTR bstr) PURE;
  STDMETHOD(toString)(BSTR* String) PURE;
};
CORVANE_INTERFACE_ID(IHTMLLocation, "163BB1E0-6E00-11CF-837A-48DC04C10000");

// Every operation, the four of IDispatch included, answers E_NOTIMPL; an object overrides what it serves.
struct HTMLWindow2Base : IHTMLWindow2 {
  using Interface = IHTMLWindow2;
  // With these four failing, script and other late-bound clients cannot resolve a name or invoke a
  // member, even one that a derived object overrides below. An object that must be callable by
  // name has to override GetIDsOfNames and Invoke as well.
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // These two come from IHTMLFramesCollection2 and have to be answered here too, or the struct
  // would stay abstract in them.
  STDMETHOD(item)(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  // Parameters are unnamed because nothing is read or written: an out value keeps what the caller
  // put there. A caller that sets its count to 0 and ignores the HRESULT would take this failure
  // for a window without frames.
  STDMETHOD(get_length)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(get_frames)(IHTMLFramesCollection2**) override { return E_NOTIMPL; }
  STDMETHOD(put_defaultStatus)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_defaultStatus)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_status)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_status)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(setTimeout)(BSTR, LONG, VARIANT*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(clearTimeout)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(alert)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(confirm)(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(prompt)(BSTR, BSTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(get_Image)(IHTMLImageElementFactory**) override { return E_NOTIMPL; }
  // Nothing here forwards to anything else. A control may look for the page address through this
  // location's href or through the document's get_URL, so an object that serves one route leaves
  // the other failing until it overrides that too.
  STDMETHOD(get_location)(IHTMLLocation**) override { return E_NOTIMPL; }
  STDMETHOD(get_history)(IOmHistory**) override { return E_NOTIMPL; }
  STDMETHOD(close)() override { return E_NOTIMPL; }
  STDMETHOD(put_opener)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_opener)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(get_navigator)(IOmNavigator**) override { return E_NOTIMPL; }
  STDMETHOD(put_name)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_name)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_parent)(IHTMLWindow2**) override { return E_NOTIMPL; }
  // The override keyword makes the compiler reject this line if its parameters drift from the
  // interface's. Without it, a mismatch would add a new virtual and leave the interface's slot
  // unfilled.
  STDMETHOD(open)(BSTR, BSTR, BSTR, VARIANT_BOOL, IHTMLWindow2**) override { return E_NOTIMPL; }
  STDMETHOD(get_self)(IHTMLWindow2**) override { return E_NOTIMPL; }
  STDMETHOD(get_top)(IHTMLWindow2**) override { return E_NOTIMPL; }
  STDMETHOD(get_window)(IHTMLWindow2**) override { return E_NOTIMPL; }
  STDMETHOD(navigate)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(put_onfocus)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onfocus)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onblur)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onblur)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onload)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onload)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onbeforeunload)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onbeforeunload)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onunload)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onunload)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onhelp)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onhelp)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onerror)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onerror)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onresize)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onresize)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onscroll)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onscroll)(VARIANT*) override { return E_NOTIMPL; }
  // Override this to connect a window to an object derived from HTMLDocument2Base; without it
  // clients cannot get from the window to the page.
  STDMETHOD(get_document)(IHTMLDocument2**) override { return E_NOTIMPL; }
  STDMETHOD(get_event)(IHTMLEventObj**) override { return E_NOTIMPL; }
  STDMETHOD(get__newEnum)(IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(showModalDialog)(BSTR, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(showHelp)(BSTR, VARIANT, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_screen)(IHTMLScreen**) override { return E_NOTIMPL; }
  STDMETHOD(get_Option)(IHTMLOptionElementFactory**) override { return E_NOTIMPL; }
  STDMETHOD(focus)() override { return E_NOTIMPL; }
  // Fails instead of reporting VARIANT_FALSE, so a client learns nothing about whether the window
  // is still open.
  STDMETHOD(get_closed)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(blur)() override { return E_NOTIMPL; }
  STDMETHOD(scroll)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_clientInformation)(IOmNavigator**) override { return E_NOTIMPL; }
  // No timer is started and timerID is left alone. Override it together with clearInterval, since
  // the number one returns is meaningful just to the other.
  STDMETHOD(setInterval)(BSTR, LONG, VARIANT*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(clearInterval)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(put_offscreenBuffering)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_offscreenBuffering)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(execScript)(BSTR, BSTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(toString)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(scrollBy)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(scrollTo)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(moveTo)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(moveBy)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(resizeTo)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(resizeBy)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(get_external)(IDispatch**) override { return E_NOTIMPL; }
};

// The same for the document.
struct HTMLDocument2Base : IHTMLDocument2 {
  using Interface = IHTMLDocument2;
  // As for the window, name-based calls fail here until these are overridden, whatever else the
  // derived document serves.
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // Fills the one slot that comes from IHTMLDocument, so a derived object is usable through that
  // interface as well.
  STDMETHOD(get_Script)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_all)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(get_body)(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHOD(get_activeElement)(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHOD(get_images)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(get_applets)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(get_links)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(get_forms)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(get_anchors)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(put_title)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_title)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_scripts)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(put_designMode)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_designMode)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_selection)(IHTMLSelectionObject**) override { return E_NOTIMPL; }
  STDMETHOD(get_readyState)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_frames)(IHTMLFramesCollection2**) override { return E_NOTIMPL; }
  STDMETHOD(get_embeds)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(get_plugins)(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHOD(put_alinkColor)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_alinkColor)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_bgColor)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_bgColor)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_fgColor)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_fgColor)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_linkColor)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_linkColor)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_vlinkColor)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_vlinkColor)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(get_referrer)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_location)(IHTMLLocation**) override { return E_NOTIMPL; }
  STDMETHOD(get_lastModified)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_URL)(BSTR) override { return E_NOTIMPL; }
  // Independent of get_location above: a document that reports its address here does not thereby
  // give a location object, and the reverse holds too.
  STDMETHOD(get_URL)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_domain)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_domain)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_cookie)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_cookie)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_expando)(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHOD(get_expando)(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(put_charset)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_charset)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_defaultCharset)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_defaultCharset)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_mimeType)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_fileSize)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_fileCreatedDate)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_fileModifiedDate)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_fileUpdatedDate)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_security)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_protocol)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(get_nameProp)(BSTR*) override { return E_NOTIMPL; }
  // The array is neither read nor taken over, so it remains the caller's to destroy.
  STDMETHOD(write)(SAFEARRAY*) override { return E_NOTIMPL; }
  STDMETHOD(writeln)(SAFEARRAY*) override { return E_NOTIMPL; }
  STDMETHOD(open)(BSTR, VARIANT, VARIANT, VARIANT, IDispatch**) override { return E_NOTIMPL; }
  // A class deriving from both this base and HTMLWindow2Base gets one body for both tables
  // wherever name and parameters match: close, get_frames, get_location, toString and the onhelp
  // pair. Closing the window and closing the document could then not behave differently, so
  // separate objects keep them apart. The two open methods differ in parameters and stay distinct.
  STDMETHOD(close)() override { return E_NOTIMPL; }
  STDMETHOD(clear)() override { return E_NOTIMPL; }
  // Returns a failure, not a successful VARIANT_FALSE, and leaves pfRet untouched. An object that
  // wants to say "not supported" cleanly has to override this, set the flag and return S_OK.
  STDMETHOD(queryCommandSupported)(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(queryCommandEnabled)(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(queryCommandState)(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(queryCommandIndeterm)(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(queryCommandText)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(queryCommandValue)(BSTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(execCommand)(BSTR, VARIANT_BOOL, VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(execCommandShowHelp)(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(createElement)(BSTR, IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHOD(put_onhelp)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onhelp)(VARIANT*) override { return E_NOTIMPL; }
  // A handler offered here is refused and not stored, and the matching getter fails instead of
  // returning an empty variant. To accept handlers, override both halves of the pair and keep a
  // copy of the variant.
  STDMETHOD(put_onclick)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onclick)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_ondblclick)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_ondblclick)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onkeyup)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onkeyup)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onkeydown)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onkeydown)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onkeypress)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onkeypress)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onmouseup)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onmouseup)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onmousedown)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onmousedown)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onmousemove)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onmousemove)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onmouseout)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onmouseout)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onmouseover)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onmouseover)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onreadystatechange)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onreadystatechange)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onafterupdate)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onafterupdate)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onrowexit)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onrowexit)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onrowenter)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onrowenter)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_ondragstart)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_ondragstart)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onselectstart)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onselectstart)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(elementFromPoint)(LONG, LONG, IHTMLElement**) override { return E_NOTIMPL; }
  // When this is overridden to return the owning window, watch the reference counts: if window and
  // document each hold a counted reference to the other, neither count reaches zero. One side has
  // to hold a plain pointer or drop its reference at shutdown.
  STDMETHOD(get_parentWindow)(IHTMLWindow2**) override { return E_NOTIMPL; }
  STDMETHOD(get_styleSheets)(IHTMLStyleSheetsCollection**) override { return E_NOTIMPL; }
  // Order matters less here than in the interface: an override takes the slot its interface
  // already gave it, so moving lines in this struct leaves the table unchanged.
  STDMETHOD(put_onbeforeupdate)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onbeforeupdate)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(put_onerrorupdate)(VARIANT) override { return E_NOTIMPL; }
  STDMETHOD(get_onerrorupdate)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(toString)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(createStyleSheet)(BSTR, LONG, IHTMLStyleSheet**) override { return E_NOTIMPL; }
};

// The same for the location.
struct HTMLLocationBase : IHTMLLocation {
  using Interface = IHTMLLocation;
  // Same limit as in the other two bases: reading href by name from script fails unless
  // GetIDsOfNames and Invoke are overridden along with the getter.
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(put_href)(BSTR) override { return E_NOTIMPL; }
  // Usually the first one to override, since it carries the full address. The other parts are not
  // derived from it: get_protocol, get_host and the rest go on failing until each is overridden.
  STDMETHOD(get_href)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_protocol)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_protocol)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_host)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_host)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_hostname)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_hostname)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_port)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_port)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_pathname)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_pathname)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_search)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_search)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(put_hash)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(get_hash)(BSTR*) override { return E_NOTIMPL; }
  // The navigation calls fail without touching the page, so a client that checks the HRESULT can
  // tell that no load was started.
  STDMETHOD(reload)(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHOD(replace)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(assign)(BSTR) override { return E_NOTIMPL; }
  // Separate from get_href, although in the HTML object model both give the full address; an
  // object serving one should give the same text from the other.
  STDMETHOD(toString)(BSTR*) override { return E_NOTIMPL; }
};
