#include "vtprobe_test_util.h"

#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/shared_names.h"
#include "common/tests/test_util.h"
#include "platform/vbox_com/model/json_io.h"

namespace vtprobe_test
{

ProbeTree::ProbeTree(const wchar_t* arch)
{
    if (!arch || !*arch) return;
    EXPECT_TRUE(common::CreateFolderPath(Tools(arch).c_str()));
    EXPECT_TRUE(Tool(arch).Install());
    testutil::WriteFile(Tools(arch) + L"detecthav.sys", "driver");
}

ProbeTree::~ProbeTree()
{
    // The probe names the compatibility layer after each tool path it ran.
    for (const wchar_t* arch : {L"amd64", L"i386"})
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, names::kCompatLayersKey, (Tools(arch) + L"havtool.exe").c_str());
}

std::wstring ProbeTree::Tools(const wchar_t* arch) const
{
    return Program() + L"sources\\" + arch + L"\\";
}

void ProbeTree::Scenario(Json::Value scenario, const wchar_t* arch) const
{
    Json::Value& read = scenario["readIni"];
    read["file"] = vboxcom::WideValue(Config());
    read["section"] = "Setting";
    read["key"] = "IsSupportVTX";
    Tool(arch).WriteScenario(scenario);
}

std::wstring ProbeTree::Answer() const
{
    wchar_t value[64] = {};
    ::GetPrivateProfileStringW(L"Setting", L"IsSupportVTX", L"", value, 64, Config().c_str());
    return value;
}

void ProbeTree::WriteAnswer(const wchar_t* value) const
{
    ::WritePrivateProfileStringW(L"Setting", L"IsSupportVTX", value, Config().c_str());
}

std::wstring ProbeTree::CompatLayer(const wchar_t* arch) const
{
    wchar_t value[64] = {};
    DWORD bytes = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, names::kCompatLayersKey, (Tools(arch) + L"havtool.exe").c_str(),
                       RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return std::wstring();
    return value;
}

} // namespace vtprobe_test
