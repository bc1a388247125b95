// Game targets on command lines: the process's own at INIT and the ones a
// second start of the main shell forwards (WM_COPYDATA). A target comes from
// a desktop shortcut (-h -rapk), a rozuv: link or a local APK (-lapk). Links
// and web pages write these lines, so a target is remote input: files only as
// local drive paths (a share would be opened with the user's credentials),
// addresses only over http and https, packages only by their valid names.
#include "gamedesk/app_mgr.h"

#include "common/config_service.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "common/string_util.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/log_prefix.h"

#include <shlwapi.h>

#include <vector>

namespace gamedesk
{
namespace
{

constexpr wchar_t kParseDebugLine[] = L"**********CAppMgr::OnParseCmdline()***************************\n";
// The longest command line Windows takes, in characters.
constexpr DWORD kMaxCommandLineChars = 32767;

std::wstring Text(const CStringW& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// "X:\..." and nothing else: no share, no "\\?\" or device path, and no
// relative path, which would resolve against this process's folder.
bool IsLocalDrivePath(const CStringW& path)
{
    if (path.GetLength() < 3 || Text(path).find(L'\0') != std::wstring::npos) return false;
    const wchar_t drive = path[0];
    const bool letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    return letter && path[1] == L':' && path[2] == L'\\';
}

bool HoldsAny(const CStringW& text, const wchar_t* characters)
{
    return text.FindOneOf(characters) >= 0;
}

} // namespace

// The sender is released before the parse (an import runs aapt), with the
// answer the split already decides. The data is copied first: it is valid
// only while the message is being handled.
LRESULT CAppMgr::OnParseCmdline(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    ::OutputDebugStringW(kParseDebugLine);
    CStringW commandLine;
    if (const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam))
    {
        // An odd byte count drops its last byte.
        const DWORD chars = data->cbData / sizeof(wchar_t);
        if (chars > kMaxCommandLineChars)
        {
            GAMEDESK_LOG(WARN, L"WM_COPYDATA of " << chars << L" characters ignored: longer than any command line");
            ::ReplyMessage(1);
            return 1;
        }
        if (chars > 0 && data->lpData)
            commandLine = CStringW(static_cast<const wchar_t*>(data->lpData), static_cast<int>(chars));
        ::OutputDebugStringW(commandLine);
    }
    else
    {
        commandLine = ::GetCommandLineW();
    }

    std::vector<CStringW> args;
    if (!SplitCommandLine(commandLine, args))
    {
        if (lParam) ::ReplyMessage(1);
        return 1;
    }
    if (lParam) ::ReplyMessage(0);
    RunCommandLine(args);
    return 0;
}

// Every argument meets all three tests, so a later match replaces an earlier
// one; -lapk's flag stays for the rest of the line.
void CAppMgr::RunCommandLine(const std::vector<CStringW>& args)
{
    CStringW target;
    bool localApk = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const CStringW& arg = args[i];
        const CStringW next = i + 1 < args.size() ? args[i + 1] : CStringW();
        if (arg.Find(names::kUrlSchemePrefix) >= 0)
        {
            target = arg;
            target.Replace(names::kUrlSchemePrefix, L"");
        }
        if (arg.CompareNoCase(names::kGameTargetSwitch) == 0) target = next;
        if (arg.CompareNoCase(names::kLocalApkSwitch) == 0)
        {
            target = next;
            localApk = true;
        }
    }
    if (target.IsEmpty()) return;

    if (localApk)
    {
        GAMEDESK_LOG(INFO, L"CmdStart[0]: -lapk " << common::LogSafe(Text(target)));
        if (!IsLocalDrivePath(target))
        {
            GAMEDESK_LOG(WARN, L"not a local drive path, nothing imported: " << common::LogSafe(Text(target)));
            return;
        }
        RunCommand(L"CREATEITEMFROMAPK", CComVariant(target), CComVariant(L"0"));
        return;
    }
    GAMEDESK_LOG(INFO, L"CmdStart[0]: -rapk " << common::LogSafe(Text(target)));
    RunAppUnkown(CComVariant(target), CComVariant(), nullptr);
}

// The first kind that fits decides; the commands' own answers are not looked
// at. A refused target falls through to the next test.
HRESULT CAppMgr::RunAppUnkown(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW target = hub::ArgText(param1);
    GAMEDESK_LOG(INFO, L"CmdStart[1]:  " << common::LogSafe(Text(target)));
    const HWND player = hub::FindHubWindow(PlayerTitle());
    if (player && ::IsWindow(player)) ::PostMessageW(player, WM_ACTIVATE_MAIN_WND, 0, 0);

    const CComVariant start(L"1");
    const CStringW extension = ::PathFindExtensionW(target);
    const bool web = common::IsAcceptableUrl(target);
    if (extension.CompareNoCase(L".js") == 0 || extension.CompareNoCase(L".json") == 0)
    {
        // A script address from anywhere but the web is no target at all.
        if (!web) return S_FALSE;
        RunCommand(L"CREATEITEMFROMJSON", CComVariant(target), start);
        return S_OK;
    }
    if (IsLocalDrivePath(target) && ::PathFileExistsW(target))
    {
        RunCommand(L"CREATEITEMFROMAPK", CComVariant(target), start);
        return S_OK;
    }
    if (web && ::PathIsURLW(target))
    {
        RunCommand(L"CREATEITEMFROMURL", CComVariant(target), start);
        return S_OK;
    }
    if (!HoldsAny(target, L"\\/."))
    {
        RunCommand(L"CREATEITEMFROMID", CComVariant(target), start);
        return S_OK;
    }
    if (!HoldsAny(target, L"\\/") &&
        common::IsAndroidPackageName(std::wstring_view(target.GetString(), static_cast<size_t>(target.GetLength()))))
    {
        RunCommand(L"STARTGAME", CComVariant(target), CComVariant());
        return S_OK;
    }
    GAMEDESK_LOG(INFO, L"no kind of target fits " << common::LogSafe(Text(target)));
    return S_FALSE;
}

} // namespace gamedesk
