#include "maindesk/shared/bundle_list.h"

#include "common/handles.h"
#include "common/ini.h"
#include "common/service_hosts.h"

#include <tinyxml.h>

#include <string>

namespace maindesk
{

namespace
{
constexpr wchar_t kBundleListPath[] = L"/dunri_game_init.php";
// The list is small; anything larger is no list.
constexpr DWORD kBundleListMaxBytes = 1024 * 1024;

// The whole file, read with wide calls; false when it is missing, unreadable
// or larger than `maxBytes`.
bool ReadSmallFile(const ATL::CStringW& path, DWORD maxBytes, std::string& bytes)
{
    common::unique_hfile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > maxBytes) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    return bytes.empty() ||
           (::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size());
}

// The text of `parent`'s child element `name` (UTF-8), empty when missing.
ATL::CStringW ChildText(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = child ? child->GetText() : nullptr;
    if (!text || !*text) return ATL::CStringW();
    const int chars = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (chars <= 1) return ATL::CStringW();
    ATL::CStringW wide;
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.GetBuffer(chars), chars);
    wide.ReleaseBuffer();
    return wide;
}
} // namespace

ATL::CStringW BundleListUrl()
{
    return common::ServiceUrl(common::ServiceHost::Bundle, kBundleListPath);
}

bool ReadBundleList(const ATL::CStringW& path, BundleList& list)
{
    list = BundleList();
    std::string bytes;
    if (!ReadSmallFile(path, kBundleListMaxBytes, bytes)) return false;
    TiXmlDocument document;
    document.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* resInfo = document.Error() ? nullptr : document.FirstChildElement("resInfo");
    if (!resInfo) return false;

    if (const TiXmlElement* games = resInfo->FirstChildElement("gameList"))
    {
        for (const TiXmlElement* game = games->FirstChildElement("game"); game; game = game->NextSiblingElement("game"))
            list.gameIds.push_back(ChildText(game, "gameId"));
    }
    const TiXmlElement* icons = resInfo->FirstChildElement("iconList");
    if (const TiXmlElement* icon = icons ? icons->FirstChildElement("icon") : nullptr)
        list.icon = BundleIcon{ChildText(icon, "iconName"), ChildText(icon, "iconUrl"), ChildText(icon, "iconId")};
    return true;
}

void WriteBundleGames(const ATL::CStringW& ini, const std::vector<ATL::CStringW>& ids)
{
    for (size_t n = 0; n < ids.size(); ++n)
    {
        ATL::CStringW key;
        key.Format(kBundleKeyGameIdFormat, static_cast<int>(n));
        common::WriteIniString(kBundleSectionApps, key, ids[n], ini);
    }
}

} // namespace maindesk
