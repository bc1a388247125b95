#include "common/config.h"

#include "common/ini.h"
#include "common/module_path.h"
#include "common/shared_names.h"

ATL::CStringW GetConfigIniPath()
{
    const ATL::CStringW besideModule = common::ModuleRelativePath(names::kConfigIniBesideModule);
    if (besideModule.IsEmpty()) return besideModule;
    if (::GetFileAttributesW(besideModule) != INVALID_FILE_ATTRIBUTES) return besideModule;
    // The result above is treated as one more folder level, so "..\\..\\"
    // climbs from ...\Program\ZynConfig.ini to the parent of Program.
    return common::CombinePath(besideModule, names::kConfigIniInParent);
}

ATL::CStringW GetConfigChannel()
{
    return common::ReadIniString(GetConfigIniPath(), names::kSectionSetting, names::kKeyChannel,
                                 names::kDefaultNullText, names::kConfigValueChars);
}

ATL::CStringW GetConfigCustomize()
{
    return common::ReadIniString(GetConfigIniPath(), names::kSectionSetting, names::kKeyCustomize,
                                 names::kDefaultNullText, names::kConfigValueChars);
}
