// The control in a native container: status, safety, in-place activation with
// a windowless and a windowed site, drawing, persistence, quick activation and
// the data object.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlctl.h> // the IObjectSafety id for CComQIPtr

#include "common/com_init.h"
#include "pagectl_test_util.h"

using ATL::CComPtr;
using ATL::CComQIPtr;
using pagectl_test::Library;
using pagectl_test::TestSite;

namespace
{
constexpr DWORD kMiscStatus = 0x20591;

class PagectlContainer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control = Library::Built().Create();
        ASSERT_TRUE(control);
    }
    common::ScopedComInit apartment;
    CComPtr<IZynCtl> control;
};

// A hidden top-level window for the windowed site.
struct ParentWindow
{
    ParentWindow()
    {
        hwnd = ::CreateWindowExW(0, L"STATIC", L"pagectl parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    }
    ~ParentWindow() { ::DestroyWindow(hwnd); }
    HWND hwnd;
};

// A 32-bit top-down DIB selected into a memory DC, filled with `fill`.
struct Canvas
{
    Canvas(int w, int h, COLORREF fill) : width(w), height(h)
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc = ::CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<DWORD*>(bits);
        old = ::SelectObject(dc, bitmap);
        for (int i = 0; i < w * h; ++i) pixels[i] = fill;
    }
    ~Canvas()
    {
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
    DWORD At(int x, int y) const
    {
        ::GdiFlush();
        return pixels[y * width + x] & 0xFFFFFF;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    DWORD* pixels = nullptr;
};
} // namespace

TEST_F(PagectlContainer, AnswersItsStatusSafetyAndQuickActivation)
{
    CComQIPtr<IOleObject> ole(control);
    ASSERT_TRUE(ole);
    DWORD status = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, kMiscStatus);

    CComQIPtr<IObjectSafety> safety(control);
    ASSERT_TRUE(safety);
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 3u);

    TestSite site(true, nullptr);
    CComQIPtr<IQuickActivate> quick(control);
    ASSERT_TRUE(quick);
    QACONTAINER container = {};
    container.cbSize = sizeof(container);
    container.pClientSite = &site;
    QACONTROL answer = {};
    answer.cbSize = sizeof(answer);
    EXPECT_EQ(quick->QuickActivate(&container, &answer), S_OK);
    EXPECT_EQ(answer.dwMiscStatus, kMiscStatus);
    CComPtr<IOleClientSite> held;
    EXPECT_EQ(ole->GetClientSite(&held), S_OK);
    EXPECT_EQ(held.p, static_cast<IOleClientSite*>(&site));
    held.Release();
    QACONTROL small = {};
    small.cbSize = sizeof(small) - 4;
    EXPECT_EQ(quick->QuickActivate(&container, &small), E_INVALIDARG);

    CAUUID pages = {};
    CComQIPtr<ISpecifyPropertyPages> specify(control);
    ASSERT_TRUE(specify);
    EXPECT_EQ(specify->GetPages(&pages), S_OK);
    EXPECT_EQ(pages.cElems, 0u);
    EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 1);
}

TEST_F(PagectlContainer, ActivatesInPlaceWindowlessAndWindowed)
{
    ParentWindow parent;
    ASSERT_NE(parent.hwnd, nullptr);
    for (const bool windowless : {true, false})
    {
        SCOPED_TRACE(windowless ? "windowless site" : "windowed site");
        CComPtr<IZynCtl> ctl = Library::Built().Create();
        ASSERT_TRUE(ctl);
        TestSite site(windowless, windowless ? nullptr : parent.hwnd);
        CComQIPtr<IOleObject> ole(ctl);
        ASSERT_EQ(ole->SetClientSite(&site), S_OK);
        EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, parent.hwnd, &site.pos), S_OK);

        CComQIPtr<IOleInPlaceObject> inplace(ctl);
        ASSERT_TRUE(inplace);
        HWND window = nullptr;
        if (windowless)
        {
            EXPECT_EQ(site.events, std::vector<std::wstring>{L"activate windowless"});
            EXPECT_EQ(inplace->GetWindow(&window), E_FAIL);
            CComQIPtr<IOleInPlaceObjectWindowless> wl(ctl);
            ASSERT_TRUE(wl);
            LRESULT result = 1;
            EXPECT_EQ(wl->OnWindowMessage(WM_USER + 5, 0, 0, &result), S_FALSE);
        }
        else
        {
            EXPECT_EQ(site.events, std::vector<std::wstring>{L"activate"});
            ASSERT_EQ(inplace->GetWindow(&window), S_OK);
            EXPECT_EQ(::GetParent(window), parent.hwnd);
            RECT rc = {};
            ::GetWindowRect(window, &rc);
            ::MapWindowPoints(nullptr, parent.hwnd, reinterpret_cast<POINT*>(&rc), 2);
            EXPECT_EQ(rc.right - rc.left, 200);
            EXPECT_EQ(rc.bottom - rc.top, 60);
        }
        EXPECT_EQ(ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &site, 0, parent.hwnd, &site.pos), S_OK);
        EXPECT_EQ(ole->DoVerb(-99, nullptr, &site, 0, parent.hwnd, &site.pos), E_NOTIMPL);
        EXPECT_EQ(inplace->InPlaceDeactivate(), S_OK);
        if (!windowless) EXPECT_FALSE(::IsWindow(window));
        const std::vector<std::wstring> expected =
            windowless ? std::vector<std::wstring>{L"activate windowless", L"uiactivate", L"uideactivate",
                                                   L"deactivate ex"}
                       : std::vector<std::wstring>{L"activate", L"uiactivate", L"uideactivate", L"deactivate"};
        EXPECT_EQ(site.events, expected);
        EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
        EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
        ctl.Release();
        ole.Release();
        inplace.Release();
        EXPECT_EQ(site.refs, 1);
    }
}

TEST_F(PagectlContainer, DrawsItsFrameAndTextInsideTheBoundsOnly)
{
    constexpr COLORREF kGrey = 0x808080;
    Canvas canvas(220, 80, kGrey);
    ASSERT_NE(canvas.pixels, nullptr);
    CComQIPtr<IViewObjectEx> view(control);
    ASSERT_TRUE(view);
    const RECTL bounds = {10, 10, 210, 70}; // 200 x 60
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
              S_OK);

    EXPECT_EQ(canvas.At(10, 40), 0u) << "left border";
    EXPECT_EQ(canvas.At(209, 40), 0u) << "right border";
    EXPECT_EQ(canvas.At(110, 10), 0u) << "top border";
    EXPECT_EQ(canvas.At(20, 20), 0xFFFFFFu) << "inside";
    int dark = 0;
    for (int y = 25; y < 50; ++y)
        for (int x = 50; x < 170; ++x)
            if ((canvas.At(x, y) & 0xFF) < 0x60) ++dark;
    EXPECT_GT(dark, 20) << "no text near the centre";
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 220; ++x)
            if (x < 10 || x >= 210 || y < 10 || y >= 70)
                ASSERT_EQ(canvas.At(x, y), kGrey) << "drawn outside the bounds at " << x << "," << y;

    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, canvas.dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, nullptr, nullptr, nullptr, 0),
              E_INVALIDARG) << "no bounds and no windowless position";
}

TEST_F(PagectlContainer, PersistsItsExtentInAStreamAndAStorage)
{
    CComQIPtr<IOleObject> ole(control);
    SIZEL extent = {1234, 567};
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
    CComQIPtr<IPersistStreamInit> stream(control);
    CComQIPtr<IPersistStorage> storage(control);
    ASSERT_TRUE(stream && storage);
    EXPECT_EQ(stream->IsDirty(), S_OK);

    CComPtr<IStream> memory;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, &memory), S_OK);
    ASSERT_EQ(stream->Save(memory, TRUE), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);

    CComPtr<ILockBytes> bytes;
    ASSERT_EQ(::CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    CComPtr<IStorage> docfile;
    ASSERT_EQ(::StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &docfile),
              S_OK);
    ASSERT_EQ(storage->Save(docfile, FALSE), S_OK);

    for (const bool fromStorage : {false, true})
    {
        SCOPED_TRACE(fromStorage ? "storage" : "stream");
        CComPtr<IZynCtl> other = Library::Built().Create();
        ASSERT_TRUE(other);
        if (fromStorage)
        {
            CComQIPtr<IPersistStorage> load(other);
            ASSERT_EQ(load->Load(docfile), S_OK);
        }
        else
        {
            const LARGE_INTEGER start = {};
            memory->Seek(start, STREAM_SEEK_SET, nullptr);
            CComQIPtr<IPersistStreamInit> load(other);
            ASSERT_EQ(load->Load(memory), S_OK);
        }
        SIZEL loaded = {};
        EXPECT_EQ(CComQIPtr<IOleObject>(other)->GetExtent(DVASPECT_CONTENT, &loaded), S_OK);
        EXPECT_EQ(loaded.cx, 1234);
        EXPECT_EQ(loaded.cy, 567);
    }

    // A stream that is not the control's record is refused and changes nothing.
    CComPtr<IStream> junk;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, &junk), S_OK);
    const char text[] = "not a control record";
    junk->Write(text, sizeof(text), nullptr);
    const LARGE_INTEGER start = {};
    junk->Seek(start, STREAM_SEEK_SET, nullptr);
    EXPECT_TRUE(FAILED(stream->Load(junk)));
    SIZEL kept = {};
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &kept), S_OK);
    EXPECT_EQ(kept.cx, 1234);
}

TEST_F(PagectlContainer, GivesAMetafileOfItsDrawingAndNoOtherFormat)
{
    CComQIPtr<IDataObject> data(control);
    ASSERT_TRUE(data);
    FORMATETC metafile = {CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
    STGMEDIUM medium = {};
    ASSERT_EQ(data->GetData(&metafile, &medium), S_OK);
    EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_MFPICT));
    ASSERT_NE(medium.hMetaFilePict, nullptr);
    const auto* pict = static_cast<METAFILEPICT*>(::GlobalLock(medium.hMetaFilePict));
    ASSERT_NE(pict, nullptr);
    EXPECT_EQ(pict->mm, MM_ANISOTROPIC);
    EXPECT_GT(::GetMetaFileBitsEx(pict->hMF, 0, nullptr), 0u);
    ::GlobalUnlock(medium.hMetaFilePict);
    ::ReleaseStgMedium(&medium);

    FORMATETC text = {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
    EXPECT_EQ(data->QueryGetData(&metafile), S_OK);
}

// A script host assigns an object with a put or a put by reference; either
// way the control holds it (releasing the one before) and reads back null.
TEST_F(PagectlContainer, TakesListenersByPutAndByPutRefAndReadsBackNull)
{
    pagectl_test::RecordingListener first, second;
    const struct
    {
        WORD flags;
        pagectl_test::RecordingListener* value;
    } assignments[] = {{DISPATCH_PROPERTYPUT, &first}, {DISPATCH_PROPERTYPUTREF, &second}};
    for (const auto& a : assignments)
    {
        VARIANT arg;
        arg.vt = VT_DISPATCH;
        arg.pdispVal = a.value;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {&arg, &named, 1, 1};
        EXPECT_EQ(control->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, a.flags, &params, nullptr, nullptr, nullptr), S_OK)
            << a.flags;
    }
    EXPECT_EQ(first.refs, 1) << "the first listeners object was not released";
    EXPECT_EQ(second.refs, 2);

    ATL::CComVariant read;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(control->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &read, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(read.vt, VT_DISPATCH);
    EXPECT_EQ(read.pdispVal, nullptr);
    control.Release();
    EXPECT_EQ(second.refs, 1);
}
