#include "testsupport/ShellLink.h"

#include "common/com_init.h"

#include <windows.h>
#include <shlobj.h>

#include <atlbase.h>

namespace testsupport
{

ShellLinkFields ReadShellLink(const std::wstring& path)
{
    ShellLinkFields fields;
    const common::ScopedComInit com;
    ATL::CComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return fields;
    ATL::CComQIPtr<IPersistFile> file(link);
    if (!file || FAILED(file->Load(path.c_str(), STGM_READ))) return fields;
    wchar_t buffer[MAX_PATH * 2] = {};
    link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
    fields.target = buffer;
    buffer[0] = 0;
    link->GetWorkingDirectory(buffer, MAX_PATH);
    fields.folder = buffer;
    buffer[0] = 0;
    link->GetArguments(buffer, MAX_PATH * 2);
    fields.arguments = buffer;
    buffer[0] = 0;
    link->GetIconLocation(buffer, MAX_PATH, &fields.iconIndex);
    fields.icon = buffer;
    fields.read = true;
    return fields;
}

} // namespace testsupport
