// TXQFPEngX: the control object, the COM face of one engine. One object
// implements every interface a host and an ActiveX container use: the
// dual request interface IXQFPEngX, the OLE control interfaces of an
// invisible control, persistence with nothing persisted, class
// information, error information and the events connection point.
//
// One QueryInterface table, one reference count: every interface's
// AddRef and Release are the object's. The interfaces are implemented in
// files by concern:
//   control.cpp            creation, QueryInterface, references
//   control_dispatch.cpp   IDispatch through the type library
//   control_properties.cpp, control_engine.cpp, control_templates.cpp,
//   control_matching.cpp, control_images.cpp   the IXQFPEngX members
//   control_ole.cpp        the OLE control, view, persistence and
//                          class-information interfaces
//   events.cpp             the connection point, the event helpers and
//                          the engine's events hooked to them
//
// The control owns one engine (TXQFPEng), made with the control on the
// host thread. The engine's eight events are hooked to the event helpers
// from creation on; on destruction the control unhooks them and closes
// the engine (on the host thread) before letting it go.
//
// Never answered: IObjectSafety (nor the safe-for-scripting or
// safe-for-initialisation categories). Members write files at paths the
// host gives, so the control must not be offered to untrusted script.
#ifndef XQ_ACTIVEX_CONTROL_H
#define XQ_ACTIVEX_CONTROL_H

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include "XQFPEngX.h"
#include "com_ptr.h"
#include "events.h"

#include <memory>

class TXQFPEng;

class TXQFPEngX final : public IXQFPEngX,
                        public IOleObject,
                        public IOleControl,
                        public IOleInPlaceObject,
                        public IOleInPlaceActiveObject,
                        public IViewObject2,
                        public IPersistStreamInit,
                        public IPersistPropertyBag,
                        public ISpecifyPropertyPages,
                        public IProvideClassInfo2,
                        public ISupportErrorInfo,
                        public IConnectionPointContainer
{
  public:
    // Creates a control with its engine and gives its interface riid in
    // *object (nil on failure). The object starts with one reference, is
    // queried, and that reference is released, so a failed query frees it.
    static HRESULT Create(REFIID riid, void **object);

    TXQFPEngX(const TXQFPEngX &) = delete;
    TXQFPEngX &operator=(const TXQFPEngX &) = delete;

    // The events, raised on the host thread by the engine's message
    // handlers. Each goes to every connected sink and does nothing when
    // none is connected.
    void fire_finger_touching() noexcept;
    void fire_finger_leaving() noexcept;
    void fire_feature_info(long AQuality) noexcept;
    // The sinks get a reference to *AImageValid (VT_BOOL|VT_BYREF): what a
    // host stores there is what the caller reads after the call.
    void fire_image_received(VARIANT_BOOL *AImageValid) noexcept;
    // ATemplate is passed by value; the helper takes it over and clears it
    // after the call.
    void fire_enroll(bool ActionResult, VARIANT ATemplate) noexcept;
    void fire_capture(bool ActionResult, VARIANT ATemplate) noexcept;
    void fire_capture_to_file(bool ActionResult) noexcept;
    void fire_enroll_to_file(bool ActionResult) noexcept;

    // IUnknown, the one implementation for every interface.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID lcid,
                                            DISPID *dispIds) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS *params,
                                     VARIANT *result, EXCEPINFO *exception, UINT *argError) override;

    // IXQFPEngX, in interface order.
    HRESULT STDMETHODCALLTYPE get_EnrollCount(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_EnrollCount(LONG Value) override;
    HRESULT STDMETHODCALLTYPE VerFinger(VARIANT *regTemplate, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                                        VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE VerRegFingerFile(BSTR regTemplateFile, VARIANT verTemplate,
                                               VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged,
                                               VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE PrintImageAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth,
                                           LONG aHeight) override;
    HRESULT STDMETHODCALLTYPE PrintImageEllipseAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight,
                                                  OLE_COLOR bkColor) override;
    HRESULT STDMETHODCALLTYPE BeginEnroll() override;
    HRESULT STDMETHODCALLTYPE SaveTemplate(BSTR FileName, VARIANT ATemplate, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE SaveBitmap(BSTR FileName) override;
    HRESULT STDMETHODCALLTYPE SaveJPG(BSTR FileName) override;
    HRESULT STDMETHODCALLTYPE InitEngine(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE get_SensorIndex(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_SensorIndex(LONG Value) override;
    HRESULT STDMETHODCALLTYPE CancelEnroll() override;
    HRESULT STDMETHODCALLTYPE CreateFPCacheDB(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE FreeFPCacheDB(LONG fpcHandle) override;
    HRESULT STDMETHODCALLTYPE AddRegTemplateToFPCacheDB(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate,
                                                        LONG *Value) override;
    HRESULT STDMETHODCALLTYPE RemoveRegTemplateFromFPCacheDB(LONG fpcHandle, LONG FPID, LONG *Value) override;
    HRESULT STDMETHODCALLTYPE AddRegTemplateFileToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile,
                                                            LONG *Value) override;
    HRESULT STDMETHODCALLTYPE get_Threshold(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_Threshold(LONG Value) override;
    HRESULT STDMETHODCALLTYPE VerFingerFromFile(BSTR regTemplateFile, BSTR verTemplateFile,
                                                VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged,
                                                VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE get_VerTplFileName(BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE put_VerTplFileName(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_RegTplFileName(BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE put_RegTplFileName(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE GetTemplate(VARIANT *Value) override;
    HRESULT STDMETHODCALLTYPE GetFingerImage(VARIANT *AFingerImage, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE get_OneToOneThreshold(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_OneToOneThreshold(LONG Value) override;
    HRESULT STDMETHODCALLTYPE IsOneToOneTemplate(VARIANT ATemplate, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE ModifyTemplate(VARIANT *ATemplate, VARIANT_BOOL AOneToOne) override;
    HRESULT STDMETHODCALLTYPE FlushFPImages() override;
    HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_IsRegister(VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE put_IsRegister(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_EnrollIndex(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_EnrollIndex(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_SensorSN(BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE put_SensorSN(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_FPEngineVersion(BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE put_FPEngineVersion(BSTR Value) override;
    HRESULT STDMETHODCALLTYPE get_ImageWidth(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_ImageWidth(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_ImageHeight(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_ImageHeight(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_SensorCount(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_SensorCount(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_TemplateLen(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE put_TemplateLen(LONG Value) override;
    HRESULT STDMETHODCALLTYPE get_EngineValid(VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE put_EngineValid(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE DecodeTemplate(BSTR ASour, VARIANT *ADest, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE EncodeTemplate(VARIANT ASour, BSTR *ADest, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE BeginCapture() override;
    HRESULT STDMETHODCALLTYPE CancelCapture() override;
    HRESULT STDMETHODCALLTYPE EndEngine() override;
    HRESULT STDMETHODCALLTYPE DecodeTemplate1(BSTR ASour, VARIANT *Value) override;
    HRESULT STDMETHODCALLTYPE EncodeTemplate1(VARIANT ASour, BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE AddRegTemplateStrToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr,
                                                           LONG *Value) override;
    HRESULT STDMETHODCALLTYPE VerFingerFromStr(BSTR *regTemplateStr, BSTR verTemplateStr,
                                               VARIANT_BOOL ADoLearning, VARIANT_BOOL *ARegFeatureChanged,
                                               VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE GetTemplateAsString(BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE IsOneToOneTemplateStr(BSTR ATemplate, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE ModifyTemplateStr(BSTR *ATemplate, VARIANT_BOOL AOneToOne) override;
    HRESULT STDMETHODCALLTYPE SaveTemplateStr(BSTR FileName, BSTR ATemplateStr) override;
    HRESULT STDMETHODCALLTYPE GetTemplateCount(LONG AFPHandle, LONG *AOneToOneCnt, LONG *ATotalCnt) override;
    HRESULT STDMETHODCALLTYPE IdentificationInFPCacheDB(LONG fpcHandle, VARIANT pVerTemplate, LONG *Score,
                                                        LONG *ProcessedFPNumber, LONG *Value) override;
    HRESULT STDMETHODCALLTYPE IdentificationFromFileInFPCacheDB(LONG fpcHandle, BSTR pVerTemplateFile,
                                                                LONG *Score, LONG *ProcessedFPNumber,
                                                                LONG *Value) override;
    HRESULT STDMETHODCALLTYPE IdentificationFromStrInFPCacheDB(LONG fpcHandle, BSTR AVerTemplateStr,
                                                               LONG *Score, LONG *ProcessedFPNumber,
                                                               LONG *Value) override;
    HRESULT STDMETHODCALLTYPE SetAutoIdentifyPara(VARIANT_BOOL AAutoIdentify, LONG ACacheDBHandle,
                                                  LONG AScore) override;
    HRESULT STDMETHODCALLTYPE SetImageDirection(VARIANT_BOOL AIsImageChange) override;
    HRESULT STDMETHODCALLTYPE IsOneToOneTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE ModifyTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL AOneToOne) override;
    HRESULT STDMETHODCALLTYPE GetVerTemplate(VARIANT *Value) override;
    HRESULT STDMETHODCALLTYPE GetVerScore(LONG *Value) override;
    HRESULT STDMETHODCALLTYPE AddImageFile(BSTR AFileName, LONG ADPI, VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE SetOneToOnePara(LONG ADoLearning, LONG AMatchSecurity) override;
    HRESULT STDMETHODCALLTYPE CompressTemplate(BSTR ATemplate, VARIANT *Value) override;
    HRESULT STDMETHODCALLTYPE ConvertAttTemplate(VARIANT ATemplate, VARIANT *Value) override;
    HRESULT STDMETHODCALLTYPE get_ForceSecondMatch(VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE put_ForceSecondMatch(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE AddBitmap(OLE_HANDLE BitmapHandle, LONG ValidRectX1, LONG ValidRectY1,
                                        LONG ValidRectX2, LONG ValidRectY2, LONG DPI,
                                        VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE UsingXTFTemplate(VARIANT_BOOL ADoUsingXTFTemplate) override;
    HRESULT STDMETHODCALLTYPE ExtractImageFromURU4000(LPSTR AOriImageBuf, LONG Size,
                                                      VARIANT_BOOL AAutoIdentify, VARIANT *iResult,
                                                      LONG *Value) override;
    HRESULT STDMETHODCALLTYPE ConvertToRavlen(VARIANT OriTemplate, VARIANT *NewTemlate) override;
    HRESULT STDMETHODCALLTYPE GenRegTemplateAsStringFromFile(BSTR AImageFileName, LONG ADPI, BSTR *ADest,
                                                             VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE GenVerTemplateAsStringFromFile(BSTR AImageFileName, LONG ADPI, BSTR *ADest,
                                                             VARIANT_BOOL *Value) override;
    HRESULT STDMETHODCALLTYPE ExtractImageFromURU(BSTR AOriImageStr, LONG Size, VARIANT_BOOL AAutoIdentify,
                                                  VARIANT *iResult, LONG *Value) override;
    HRESULT STDMETHODCALLTYPE get_Vendor(BSTR *Value) override;
    HRESULT STDMETHODCALLTYPE get_ProduceName(BSTR *Value) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite *site) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite **site) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD whichMoniker, IMoniker *moniker) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD whichMoniker, IMoniker **moniker) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject *data, BOOL creation, DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject **data) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite *site, LONG index, HWND parent,
                                     LPCRECT position) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB **verbs) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID *clsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD formOfType, LPOLESTR *userType) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD drawAspect, SIZEL *size) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD drawAspect, SIZEL *size) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink *sink, DWORD *connection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA **advise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD *status) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE *palette) override;

    // IOleControl
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO *info) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG *msg) override;
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispId) override;
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

    // IOleWindow (of IOleInPlaceObject and IOleInPlaceActiveObject)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND *window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) override;

    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;

    // IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow *window, BOOL frame) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;

    // IViewObject2
    HRESULT STDMETHODCALLTYPE Draw(DWORD drawAspect, LONG index, void *aspect, DVTARGETDEVICE *device,
                                   HDC targetDevice, HDC hdcDraw, LPCRECTL bounds, LPCRECTL wBounds,
                                   BOOL(STDMETHODCALLTYPE *cont)(ULONG_PTR), ULONG_PTR contArg) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD drawAspect, LONG index, void *aspect, DVTARGETDEVICE *device,
                                          HDC targetDevice, LOGPALETTE **colorSet) override;
    HRESULT STDMETHODCALLTYPE Freeze(DWORD drawAspect, LONG index, void *aspect, DWORD *freeze) override;
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) override;
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD drawAspect, LONG index, DVTARGETDEVICE *device,
                                        LPSIZEL size) override;

    // IPersist (of IPersistStreamInit and IPersistPropertyBag)
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) override;
    // IPersistStreamInit and IPersistPropertyBag: nothing is persisted.
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER *size) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag *bag, IErrorLog *log) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag *bag, BOOL clearDirty, BOOL saveAll) override;

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID *pages) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo **info) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD guidKind, GUID *guid) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints **points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint **point) override;

  private:
    // The tests' view of the private state (defined only by the tests).
    friend struct TXQFPEngXProbe;

    TXQFPEngX();
    ~TXQFPEngX();

    // The object's identity: the IUnknown every query for IUnknown gives.
    IUnknown *identity() { return static_cast<IXQFPEngX *>(this); }

    // Runs a member's work (a callable returning an HRESULT) with a
    // reference to the control held for the length of the call: the
    // engine may raise events inside it (an image handed in by the host,
    // or a wait for the capture thread, handles the messages that thread
    // sends), and a host's handler may release the control meanwhile. An
    // exception becomes the member's error result (com_error.h).
    // Defined in control_members.h.
    template <typename Body> HRESULT engine_call(Body &&body) noexcept;
    TXQFPEng &engine() const { return *FEngineControl; }

    // The engine's eight event properties set to the event helpers, and
    // cleared again (events.cpp).
    void hook_engine_events();
    void unhook_engine_events() noexcept;

    LONG FRefCount = 1;
    std::shared_ptr<TXQFPEng> FEngineControl;
    xq::EventConnectionPoint FEventPoint;
    // Container side (IOleObject, IViewObject2).
    xq::ComPtr<IOleClientSite> FClientSite;
    xq::ComPtr<IOleAdviseHolder> FOleAdviseHolder;
    xq::ComPtr<IAdviseSink> FViewAdviseSink;
    DWORD FViewAdviseAspects = 0;
    DWORD FViewAdviseFlags = 0;
    SIZEL FExtent; // HIMETRIC
};

#endif
