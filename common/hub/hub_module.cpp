#include "common/hub/hub_module.h"

#include "common/handles.h"

#include <functional>
#include <string>
#include <vector>

namespace hub
{
namespace
{

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

LONG SetText(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) noexcept
{
    common::unique_hkey key;
    LONG rc = ::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

HRESULT DeleteTree(HKEY root, const std::wstring& subkey) noexcept
{
    LONG rc = ::RegDeleteTreeW(root, subkey.c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(rc);
}

HRESULT AppId(const HubRegistration& reg, HKEY classes, bool add) noexcept
{
    if (!reg.appId) return S_OK;
    try
    {
        const std::wstring id = GuidText(*reg.appId);
        const std::wstring idKey = L"AppID\\" + id;
        const std::wstring aliasKey = reg.appIdAlias ? L"AppID\\" + std::wstring(reg.appIdAlias) : std::wstring();
        if (!add)
        {
            HRESULT hr = DeleteTree(classes, idKey);
            HRESULT hr2 = aliasKey.empty() ? S_OK : DeleteTree(classes, aliasKey);
            return FAILED(hr) ? hr : hr2;
        }
        LONG rc = SetText(classes, idKey, nullptr, reg.appIdName ? reg.appIdName : L"");
        if (rc == ERROR_SUCCESS && !aliasKey.empty()) rc = SetText(classes, aliasKey, L"AppID", id);
        return HRESULT_FROM_WIN32(rc);
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT Apply(const HubRegistration& reg, bool perUser, bool add) noexcept
{
    HKEY classes = HKEY_CLASSES_ROOT;
    common::unique_hkey userClasses;
    if (perUser)
    {
        LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    userClasses.put(), nullptr);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
        classes = userClasses.get();
    }
    // Each step can be done and undone; a failed step undoes the ones before it.
    struct Step
    {
        std::function<HRESULT(bool)> run;
    };
    std::vector<Step> steps;
    try
    {
        if (reg.typeLibrary)
            steps.push_back({[perUser](bool on) { return ::ATL::detail::RegisterTypeLibrary(on, perUser); }});
        steps.push_back({[&reg, classes](bool on) { return AppId(reg, classes, on); }});
        steps.push_back({[classes](bool on) { return ::ATL::detail::RegisterObjects(classes, on); }});
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }

    if (!add)
    {
        HRESULT first = S_OK;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        {
            HRESULT hr = it->run(false);
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
        return first;
    }
    for (size_t i = 0; i < steps.size(); ++i)
    {
        HRESULT hr = steps[i].run(true);
        if (FAILED(hr))
        {
            for (size_t j = i + 1; j-- > 0;) steps[j].run(false);
            return hr;
        }
    }
    return S_OK;
}

} // namespace

HRESULT RegisterHub(const HubRegistration& reg, bool perUser) noexcept
{
    return Apply(reg, perUser, true);
}

HRESULT UnregisterHub(const HubRegistration& reg, bool perUser) noexcept
{
    return Apply(reg, perUser, false);
}

HRESULT InstallHub(const HubRegistration& reg, BOOL install, LPCWSTR cmdLine) noexcept
{
    const bool perUser = cmdLine && ::_wcsicmp(cmdLine, L"user") == 0;
    return install ? RegisterHub(reg, perUser) : UnregisterHub(reg, perUser);
}

HRESULT HubDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept
{
    try
    {
        return ::ATL::AtlDllGetClassObject(rclsid, riid, ppv);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT HubDllCanUnloadNow() noexcept
{
    return ::ATL::AtlDllCanUnloadNow();
}

} // namespace hub
