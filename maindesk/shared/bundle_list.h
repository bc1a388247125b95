// The bundling edition's game list: the XML document that the list service
// answers at "dunri_game_init.php", kept in the product's AppData\ZynLnk
// folder, and the [Apps] keys of ZynLnk.ini that name its games. The installer
// and the main hub both fetch it; each checks the texts for its own use.
#pragma once

#include <atlstr.h>

#include <optional>
#include <vector>

namespace maindesk
{

// The list's address on the bundle-list service (common::ServiceHost::Bundle).
ATL::CStringW BundleListUrl();

// In the ZynLnk folder: the downloaded list and the file the games go to.
inline constexpr wchar_t kBundleListFile[] = L"DezezedTmp.xml";
inline constexpr wchar_t kBundleIniFile[] = L"ZynLnk.ini";
inline constexpr wchar_t kBundleSectionApps[] = L"Apps";
inline constexpr wchar_t kBundleSectionDeskIcon[] = L"DeskIcon";
inline constexpr wchar_t kBundleKeyGameIdFormat[] = L"gameId%d";
inline constexpr wchar_t kBundleKeyIconName[] = L"iconName";
inline constexpr wchar_t kBundleKeyIconUrl[] = L"iconUrl";
inline constexpr wchar_t kBundleKeyIconId[] = L"iconId";

// The desktop icon of the list; a missing text is empty.
struct BundleIcon
{
    ATL::CStringW name;
    ATL::CStringW url;
    ATL::CStringW id;
};

struct BundleList
{
    // The gameId texts of resInfo/gameList/game, in list order (empty for a
    // game without one).
    std::vector<ATL::CStringW> gameIds;
    // The first icon of resInfo/iconList.
    std::optional<BundleIcon> icon;
};

// Reads the list file at `path` (UTF-8 texts). False when it is missing,
// larger than the list can be, not XML, or has no resInfo root.
bool ReadBundleList(const ATL::CStringW& path, BundleList& list);

// [Apps] gameId<n> = ids[n] in the file at `ini`, through common::WriteIniString
// (a refused text is not written). Keys of an earlier, longer list stay.
void WriteBundleGames(const ATL::CStringW& ini, const std::vector<ATL::CStringW>& ids);

} // namespace maindesk
