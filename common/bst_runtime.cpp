#include "common/bst_runtime.h"

#include "common/ini.h"
#include "common/os_version.h"
#include "common/product_registry.h"
#include "common/shared_names.h"

namespace common
{
namespace
{

ATL::CStringW WithBackslash(ATL::CStringW folder)
{
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    return folder;
}

} // namespace

const wchar_t* BstInstallToolName()
{
    return Is64BitWindows() ? names::kBstInstHelperX64Exe : names::kBstInstHelperX86Exe;
}

void ReadBstRuntimeFolders(ATL::CStringW& userDataDir, ATL::CStringW& installDir)
{
    userDataDir = WithBackslash(GetRegText(names::kBstRuntimeKey, names::kValueBstUserDataDir));
    installDir = WithBackslash(GetRegText(names::kBstRuntimeKey, names::kValueBstInstallDir));
}

ATL::CStringW BstAppListPath(const ATL::CStringW& userDataDir)
{
    if (!IsAbsolutePath(std::wstring_view(userDataDir.GetString(), userDataDir.GetLength()))) return ATL::CStringW();
    return WithBackslash(userDataDir) + names::kBstAppListInUserData;
}

} // namespace common
