// Shared pieces of the update hub's tests: update lists made from a few
// fields, and the names of the built binaries.
#pragma once

#include "atl/testing/script_host.h"
#include "testsupport/StatTestServer.h"

#include <windows.h>

#include <string>
#include <vector>

namespace refreshdesk_test
{

const wchar_t kClsidText[] = L"{4EDFEA4E-439A-4623-A675-224F110BA6EE}";
const char kSha[] = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

inline std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

// [section] key of an INI file; "<none>" when it is missing.
inline std::wstring IniValue(const std::wstring& path, const wchar_t* section, const wchar_t* key)
{
    wchar_t value[512] = {};
    ::GetPrivateProfileStringW(section, key, L"<none>", value, 512, path.c_str());
    return value;
}

struct ListItem
{
    std::string fileName = "Program.zip";
    std::string fileVersion = "1.0.0.1";
    std::string newVersion = "1.0.0.2";
    std::string fileType = "zip";
    std::string fileUrl = "http://files.example/Program.zip";
    std::string runFile;
    std::string sha256 = kSha; // "-" leaves the element out
};

struct ListSetting
{
    std::string version = "2.0.0.1";
    std::string mgrType = "0";
    std::string updateMode = "0";
    std::string mainVerUp = "0";
    std::string customize = "DZ_ORNA";
    std::string downUrlG = "http://pages.example/g";
    std::string downUrlB = "http://pages.example/b";
    std::vector<std::string> news = {"first line", "second line"};
};

inline std::string Element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// An update list in the service's format; without `withItems` it has no
// updateItems element.
inline std::string MakeList(const ListSetting& s, const std::vector<ListItem>& items, bool withItems = true)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update><updateSetting>";
    xml += Element("version", s.version) + Element("mgrType", s.mgrType) + Element("updateMode", s.updateMode) +
           Element("mainVerUp", s.mainVerUp) + Element("customize", s.customize) +
           Element("downUrlG", s.downUrlG) + Element("downUrlB", s.downUrlB) + Element("oriVersion", "1.0.0.0");
    xml += "<versionNews>";
    for (const std::string& line : s.news) xml += Element("newsItem", line);
    xml += "</versionNews></updateSetting>";
    if (withItems)
    {
        xml += "<updateItems>";
        for (const ListItem& i : items)
        {
            xml += "<item>" + Element("fileName", i.fileName) + Element("fileVersion", i.fileVersion) +
                   Element("newVersion", i.newVersion) + Element("fileType", i.fileType) +
                   Element("fileUrl", i.fileUrl) + Element("runFile", i.runFile);
            if (i.sha256 != "-") xml += Element("fileSha256", i.sha256);
            xml += "</item>";
        }
        xml += "</updateItems>";
    }
    return xml + "</update>\n";
}

// The query helpers live with the test servers; the update hub's tests name
// them here too.
using testsupport::DecodeQueryValue;
using testsupport::QueryPairs;

} // namespace refreshdesk_test
