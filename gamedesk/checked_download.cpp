#include "gamedesk/checked_download.h"

#include "common/bind_status.h"

#include <urlmon.h>

#include <cwchar>

namespace gamedesk
{

bool IsWebAddress(std::wstring_view address)
{
    auto startsWith = [&](std::wstring_view prefix) {
        return address.size() > prefix.size() && _wcsnicmp(address.data(), prefix.data(), prefix.size()) == 0;
    };
    return startsWith(L"http://") || startsWith(L"https://");
}

CheckedDownload DownloadChecked(const CStringW& address, const CStringW& target, const CStringW& tempFolder,
                                DWORD limitMs)
{
    CheckedDownload result;
    if (!IsWebAddress(std::wstring_view(address.GetString(), static_cast<size_t>(address.GetLength()))))
    {
        result.hr = E_INVALIDARG;
        return result;
    }
    wchar_t temp[MAX_PATH] = {};
    if (!::GetTempFileNameW(tempFolder, L"dl", 0, temp))
    {
        result.hr = HRESULT_FROM_WIN32(::GetLastError());
        return result;
    }
    const CComPtr<common::CBindStatus> status = common::CBindStatus::Create(limitMs);
    result.hr = ::URLDownloadToFileW(nullptr, address, temp, 0, status);
    status->Finish();
    result.httpStatus = status->HttpStatus();
    result.timedOut = status->TimedOut();
    result.stored = result.hr == S_OK && result.httpStatus >= 200 && result.httpStatus < 300 &&
                    ::MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING);
    if (!result.stored) ::DeleteFileW(temp);
    return result;
}

} // namespace gamedesk
