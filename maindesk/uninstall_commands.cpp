// The uninstall commands of a main hub that drives an uninstaller UI: the
// hand-over to the second stage, and the deletes of the product's files and
// folders, each reported to the UI. Names from the scripts stay inside the
// product root; nothing the scripts pass reaches an elevated command line.
#include "maindesk/maindesk_core.h"

#include <shlwapi.h>

#include <string_view>

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/private_copy.h"
#include "common/product_root.h"
#include "common/sys_util.h"
#include "common/vbox_driver.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// "Deleting file" and "Uninstalling", the UI's progress texts.
constexpr wchar_t kDeletingFile[] = L"\u6B63\u5728\u5220\u9664\u6587\u4EF6";
constexpr wchar_t kUninstalling[] = L"\u6B63\u5728\u5378\u8F7D";
// How long the driver-removal thread waits for the uninstall-mode hub's
// thread to take its message.
constexpr DWORD kUninstallOkSendMs = 10000;
// A path below the product root that holds the user's data: deleting it also
// deletes the desktop link the product made (compared with its case).
constexpr wchar_t kAppDataMarker[] = L"AppData";

// The full, normalised spelling of `path` without a trailing backslash; empty
// when it does not resolve.
CStringW FullPath(const CStringW& path)
{
    wchar_t full[MAX_PATH] = {};
    const DWORD n = ::GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return CStringW();
    CStringW text(full);
    while (text.GetLength() > 3 && text[text.GetLength() - 1] == L'\\') text.Truncate(text.GetLength() - 1);
    return text;
}

// Whether `name` from a script may be combined with the host path: relative,
// no drive or stream (":" anywhere), not rooted, no device name. ".." stays
// allowed ("..\\..\\AppData" names the product's data); where it leads is
// checked on the combined path.
bool IsAcceptableRelativeName(const CStringW& name)
{
    if (name.IsEmpty() || name.Find(L':') >= 0 || common::IsPathSeparator(name[0])) return false;
    std::wstring_view rest(name.GetString(), static_cast<size_t>(name.GetLength()));
    while (!rest.empty())
    {
        const size_t end = rest.find_first_of(L"\\/");
        const std::wstring_view component = rest.substr(0, end);
        if (!component.empty() && common::IsDeviceName(component)) return false;
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

// Whether `path` lies strictly inside `root` (whole components, without case).
bool IsStrictlyInside(const CStringW& path, const CStringW& root)
{
    if (path.IsEmpty() || root.IsEmpty() || path.GetLength() <= root.GetLength() + 1) return false;
    if (path[root.GetLength()] != L'\\') return false;
    return ::CompareStringOrdinal(path, root.GetLength(), root, root.GetLength(), TRUE) == CSTR_EQUAL;
}

} // namespace

HRESULT SendUninstallInfo(MaindeskShared& shared, std::wstring text) noexcept
{
    return hub::SendToHub(shared, shared.uninstallInfo, UninstallInfoText{std::move(text)});
}

// The product root as the uninstall commands take it: the host program's
// folder's parent, full and without a trailing backslash.
CStringW CMaindeskCore::UninstallRoot() const
{
    return FullPath(HostRelative(L"..\\..\\"));
}

// A script's relative name combined with the host path, or empty (one WARN
// line) when the name or where it leads is refused.
CStringW CMaindeskCore::ProductPathFor(const CStringW& name) const
{
    const CStringW root = UninstallRoot();
    const CStringW path = IsAcceptableRelativeName(name) ? FullPath(HostRelative(name)) : CStringW();
    if (IsStrictlyInside(path, root)) return path;
    LOG_WARN(L"refused outside the product " << common::LogSafe(root.GetString()) << L": "
                                             << common::LogSafe(name.GetString()));
    return CStringW();
}

HRESULT CMaindeskCore::UninstallReady(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    // The script's text is only logged: it never reaches the elevated command line.
    LOG_INFO(L"UNINSTALLREADY " << common::LogSafe(hub::ArgText(param1).GetString()));
    // The second stage removes R\Program; the host must lie directly in it.
    CStringW root = HostRelative(L"..\\..\\");
    if (!root.IsEmpty() && root[root.GetLength() - 1] != L'\\') root += L'\\';
    const CStringW host = FullPath(m_hostPath);
    CStringW folder = host;
    ::PathRemoveFileSpecW(folder.GetBuffer());
    folder.ReleaseBuffer();
    const CStringW program = FullPath(root + L"Program");
    if (m_hostPath.IsEmpty() || root.IsEmpty() || !common::IsAbsolutePath(root.GetString()) || program.IsEmpty() ||
        folder.CompareNoCase(program) != 0)
    {
        LOG_ERROR(L"UNINSTALLREADY: the host " << common::LogSafe(m_hostPath.GetString())
                                               << L" does not lie in a product's Program folder; nothing started");
        return S_OK;
    }
    const CStringW params = common::BuildUninstallerStageParams(root, true, ::GetCurrentProcessId());
    if (!common::StartPrivateCopy(m_hostPath, params, VistaOrLater() ? L"runas" : nullptr))
        LOG_ERROR(L"UNINSTALLREADY: the second stage did not start");
    return S_OK;
}

HRESULT CMaindeskCore::DeleteZynFile(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    CStringW name;
    const HRESULT hr = hub::RequireText(param1, &name);
    if (FAILED(hr)) return hr;
    const CStringW path = ProductPathFor(name);
    if (path.IsEmpty() || !IsFileExist(path)) return S_FALSE;
    Fire(L"UninstallInfo", CComVariant(CStringW(kDeletingFile) + path));
    if (!::DeleteFileW(path)) LOG_WARN(L"cannot delete " << common::LogSafe(path.GetString()) << L", error " << ::GetLastError());
    return S_OK;
}

HRESULT CMaindeskCore::DeleteZynFileDir(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    CStringW name;
    const HRESULT hr = hub::RequireText(param1, &name);
    if (FAILED(hr)) return hr;
    const CStringW path = ProductPathFor(name);
    if (path.IsEmpty() || ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return S_FALSE;
    if (path.Find(kAppDataMarker) >= 0)
    {
        const CStringW link = common::ReadIniString(HostRelative(names::kDeskLinkIniFromHost), names::kSectionSetting,
                                                    names::kKeyDeskLink, L"", names::kConfigValueChars);
        const wchar_t* why = nullptr;
        if (!link.IsEmpty() && !common::DeleteRegularLinkFile(link, &why))
            LOG_WARN(L"desktop link " << common::LogSafe(link.GetString()) << L" left alone: " << why);
    }
    CSysUtil::GetInstance().DeleteDir(path, nullptr);
    return S_OK;
}

// 0x40E: a text that a component of this process queued.
void CMaindeskCore::OnUninstallInfo(UninstallInfoText& item)
{
    Fire(L"UninstallInfo", CComVariant((CStringW(kUninstalling) + item.text.c_str()).GetString()));
}

HRESULT CMaindeskCore::RunFile(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    // The BlueStacks-based engine's uninstall runs whatever the argument.
    maindesk::RunBstUninstall(Context(), VistaOrLater());
    CStringW unused;
    const HRESULT hr = hub::RequireText(param1, &unused);
    if (FAILED(hr)) return hr;
    const bool vista = VistaOrLater();
    const DWORD bound = maindesk::MsiexecWaitMs();
    const CStringW title = maindesk::UninstallHubTitle();
    // The thread reports the end of the run (bounded), not its success, and
    // only to a hub in uninstall mode.
    return StartWorker([vista, bound, title](MaindeskShared&) {
        common::UninstallVBoxDriverPackage(vista, bound);
        if (const HWND window = hub::FindHubWindow(title))
        {
            DWORD_PTR answer = 0;
            ::SendMessageTimeoutW(window, WM_UNINSTALL_OK, 0, 0, SMTO_ABORTIFHUNG, kUninstallOkSendMs, &answer);
        }
    });
}

// 1039: the driver removal has ended.
LRESULT CMaindeskCore::OnUninstallOk(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"UninstallOK");
    return 0;
}
