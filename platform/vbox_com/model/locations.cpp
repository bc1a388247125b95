#include "platform/vbox_com/model/locations.h"

#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/vboxcom_names.h"

namespace vboxcom
{

std::wstring StateFilePath(const std::wstring& standinFolder)
{
    std::wstring path = GetEnv(kStateFileEnv);
    return path.empty() ? standinFolder + L"\\" + kDefaultStateFileName : FullPath(path);
}

std::wstring JournalPathFor(const std::wstring& stateFile)
{
    std::wstring name = FileNameOf(stateFile);
    size_t dot = name.rfind(L'.');
    std::wstring base = stateFile.substr(0, stateFile.size() - name.size()) +
                        (dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot));
    return base + L".journal.jsonl";
}

std::wstring MarkerFilePath(const std::wstring& serviceFolder)
{
    std::wstring path = GetEnv(kMarkerFileEnv);
    return path.empty() ? serviceFolder + L"\\" + kDefaultMarkerFileName : FullPath(path);
}

} // namespace vboxcom
