#include "common/private_copy.h"

#include <objbase.h>
#include <shlwapi.h>

#include "common/elevated_launch.h"
#include "common/logging.h"

namespace
{
class CPrivateCopy
{
public:
    DECLARE_CLASS_LOGGER(CPrivateCopy)

    // A folder below the temporary folder that did not exist before: the
    // caller owns it alone. Empty when none could be made.
    static ATL::CStringW MakeFreshFolder()
    {
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH)
        {
            const DWORD error = ::GetLastError();
            LOG_ERROR(L"no temporary folder, error " << error);
            return ATL::CStringW();
        }
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            GUID id = {};
            wchar_t text[40] = {};
            if (FAILED(::CoCreateGuid(&id)) || ::StringFromGUID2(id, text, 40) == 0) break;
            ATL::CStringW folder(temp);
            folder += text;
            if (folder.GetLength() >= MAX_PATH) break;
            // CreateDirectoryW fails for a name that exists: an older folder is never taken over.
            if (::CreateDirectoryW(folder, nullptr)) return folder;
            if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        const DWORD error = ::GetLastError();
        LOG_ERROR(L"cannot make a private folder in " << temp << L", error " << error);
        return ATL::CStringW();
    }

    static bool Start(const wchar_t* program, const wchar_t* params, const wchar_t* verb, ATL::CStringW* copy)
    {
        if (copy) copy->Empty();
        if (!program || !*program || !::PathFileExistsW(program)) return false;
        const ATL::CStringW folder = MakeFreshFolder();
        if (folder.IsEmpty()) return false;
        const ATL::CStringW target = folder + L"\\" + ::PathFindFileNameW(program);
        if (target.GetLength() >= MAX_PATH || !::CopyFileW(program, target, TRUE))
        {
            const DWORD error = ::GetLastError();
            LOG_ERROR(L"cannot copy " << program << L" to " << target.GetString() << L", error " << error);
            ::RemoveDirectoryW(folder);
            return false;
        }
        if (!common::ShellStart(target, params, verb, SW_HIDE, folder, nullptr))
        {
            const DWORD error = ::GetLastError();
            LOG_ERROR(L"cannot start " << target.GetString() << L", error " << error);
            ::DeleteFileW(target);
            ::RemoveDirectoryW(folder);
            return false;
        }
        if (copy) *copy = target;
        return true;
    }
};
} // namespace

namespace common
{

bool StartPrivateCopy(const wchar_t* program, const wchar_t* params, const wchar_t* verb, ATL::CStringW* copy)
{
    return CPrivateCopy::Start(program, params, verb, copy);
}

} // namespace common
