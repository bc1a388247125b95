#include "common/product_registry.h"

#include "common/format.h"
#include "common/handles.h"
#include "common/logging.h"
#include "common/os_version.h"
#include "common/shared_names.h"

namespace
{
// Values are read into this many characters, terminator included.
constexpr DWORD kRegTextChars = 260;

// Rights for the keys the product writes: read, create subkeys, set values.
constexpr REGSAM kWriteRights = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

class CProductRegistry
{
public:
    DECLARE_CLASS_LOGGER(CProductRegistry)

    // Opens or creates `path` under `root` with `view` added to the write
    // rights; logs the failure (the usual cause: no administrator rights).
    static common::unique_hkey CreateKey(HKEY root, const wchar_t* path, REGSAM view)
    {
        common::unique_hkey key;
        const LSTATUS status =
            ::RegCreateKeyExW(root, path, 0, nullptr, 0, kWriteRights | view, nullptr, key.put(), nullptr);
        if (status != ERROR_SUCCESS)
        {
            LOG_WARN(L"cannot open or create " << (root == HKEY_CURRENT_USER ? L"HKCU\\" : L"HKLM\\") << path
                                               << L", error " << status << L"; passed over");
            key.reset();
        }
        return key;
    }

    static common::unique_hkey CreateProductKey(const wchar_t* path)
    {
        return CreateKey(HKEY_LOCAL_MACHINE, path, names::kProductRegistryView);
    }

    // A REG_SZ value (null name: the default value), its size counting the
    // terminator.
    static bool SetText(HKEY key, const wchar_t* name, const ATL::CStringW& text)
    {
        const DWORD bytes = static_cast<DWORD>((text.GetLength() + 1) * sizeof(wchar_t));
        const LSTATUS status = ::RegSetValueExW(key, name, 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(text.GetString()), bytes);
        if (status != ERROR_SUCCESS)
            LOG_WARN(L"cannot write the value " << (name ? name : L"(default)") << L", error " << status);
        return status == ERROR_SUCCESS;
    }

    static void WriteSubkey(const wchar_t* subkey, const ATL::CStringW& text, bool& ok)
    {
        const ATL::CStringW path = ATL::CStringW(names::kUrlProtocolKey) + subkey;
        common::unique_hkey key = CreateProductKey(path);
        ok = key && SetText(key.get(), nullptr, text) && ok;
    }
};

void DebugOut(const ATL::CStringW& text)
{
    ::OutputDebugStringW(text);
}
} // namespace

namespace common
{

ATL::CStringW JoinRootPath(const ATL::CStringW& root, const wchar_t* relative)
{
    ATL::CStringW joined(root);
    joined.TrimRight(L'\\');
    if (!root.IsEmpty()) joined += L'\\';
    joined += relative;
    return joined;
}

ATL::CStringW BuildOpenCommand(const ATL::CStringW& programPath)
{
    // A Windows path cannot hold a double quote, so quoting it is enough.
    return L"\"" + programPath + L"\" \"%1\"";
}

ATL::CStringW BuildUninstallCommand(const ATL::CStringW& root)
{
    return L"\"" + JoinRootPath(root, names::kUninstallerInRoot) + L"\"";
}

bool WriteUrlProtocol(const ATL::CStringW& programPath)
{
    {
        common::unique_hkey key = CProductRegistry::CreateProductKey(names::kUrlProtocolKey);
        if (!key) return false;
        bool ok = CProductRegistry::SetText(key.get(), nullptr, names::kUrlProtocolDescription);
        ok = CProductRegistry::SetText(key.get(), names::kValueUrlProtocol, programPath) && ok;
        if (!ok) return false;
    }
    bool ok = true;
    CProductRegistry::WriteSubkey(names::kUrlProtocolIconSubkey, programPath + names::kProgramIconSuffix, ok);
    CProductRegistry::WriteSubkey(names::kUrlProtocolCommandSubkey, BuildOpenCommand(programPath), ok);
    return ok;
}

bool WriteLastProPath(const ATL::CStringW& programPath)
{
    common::unique_hkey key = CProductRegistry::CreateProductKey(names::kProductKey);
    return key && CProductRegistry::SetText(key.get(), names::kValueLastProPath, programPath);
}

} // namespace common

ATL::CStringW GetRegText(const wchar_t* keyPath, const wchar_t* valueName)
{
    DebugOut(common::FormatW(L"GetRegText:subkey:%s, parentkey:%s\n", valueName ? valueName : L"(null)",
                             keyPath ? keyPath : L"(null)"));
    if (!keyPath) return ATL::CStringW();

    common::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | names::kProductRegistryView, key.put()) !=
        ERROR_SUCCESS)
        return ATL::CStringW();

    // One character more than the value may use, so the text can always be
    // terminated here, whether or not the stored value carries a terminator.
    wchar_t buffer[kRegTextChars + 1] = {};
    DWORD type = 0;
    DWORD bytes = kRegTextChars * sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return ATL::CStringW();
    buffer[bytes / sizeof(wchar_t)] = L'\0';
    ATL::CStringW value(buffer);
    if (value.GetLength() >= static_cast<int>(kRegTextChars)) return ATL::CStringW();

    DebugOut(common::FormatW(L"GetRegText:value:%s\n", value.GetString()));
    return value;
}

void RegisterProduct(const ATL::CStringW& root, BOOL skipCompat)
{
    const ATL::CStringW program = common::JoinRootPath(root, names::kMainProgramInRoot);

    if (common::unique_hkey key = CProductRegistry::CreateProductKey(names::kProductKey))
    {
        if (!root.IsEmpty()) CProductRegistry::SetText(key.get(), names::kValueInstallPath, root);
        CProductRegistry::SetText(key.get(), names::kValueLastProPath, program);
    }

    // The compatibility layers live in HKCU, which both views share.
    if (IsWin7OrLater() && !skipCompat)
    {
        if (common::unique_hkey key = CProductRegistry::CreateKey(HKEY_CURRENT_USER, names::kCompatLayersKey, 0))
            CProductRegistry::SetText(key.get(), program, names::kCompatLayer);
    }

    common::WriteUrlProtocol(program);
}

int WriteUninstallEntry(BOOL custom, const ATL::CStringW& root, const wchar_t* displayName, const wchar_t* iconPath)
{
    common::unique_hkey key = CProductRegistry::CreateProductKey(names::kUninstallKey);
    if (!key) return 0;
    if (custom)
    {
        if (displayName) CProductRegistry::SetText(key.get(), names::kValueDisplayName, displayName);
        CProductRegistry::SetText(key.get(), names::kValueDisplayIcon, iconPath ? iconPath : L"");
    }
    else
    {
        CProductRegistry::SetText(key.get(), names::kValueDisplayName, names::kDefaultDisplayName);
        CProductRegistry::SetText(key.get(), names::kValueDisplayIcon,
                                  common::JoinRootPath(root, names::kMainProgramInRoot));
    }
    CProductRegistry::SetText(key.get(), names::kValueUninstallString, common::BuildUninstallCommand(root));
    return 1;
}
