#include "refreshdesk/update_list.h"

#include "common/path_guard.h"
#include "common/sha256.h"
#include "common/stat_http.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

namespace refreshdesk
{
namespace
{

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kBomBytes = 3;
constexpr size_t kMaxText = MAX_PATH - 1;

bool StartsWithBom(const std::string& bytes)
{
    return bytes.compare(0, kBomBytes, kBom) == 0;
}

ATL::CStringW Widen(const std::string& text, UINT codePage)
{
    if (text.empty()) return ATL::CStringW();
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return ATL::CStringW();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), size, &wide[0], n);
    return ATL::CStringW(wide.c_str(), n);
}

ATL::CStringA Escape(const ATL::CStringW& value)
{
    std::string bytes;
    ToAnsi(value, bytes); // a character without an ANSI form is sent as the code page's default
    return EscapeUrlQueryA(ATL::CStringA(bytes.data(), static_cast<int>(bytes.size())));
}

void CopyText(char (&field)[MAX_PATH], const std::string& text)
{
    ::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

// A name from the list joined below TempUpdate, in the list's narrow form.
bool JoinBelow(const ATL::CStringW& root, const std::string& name, std::string& path, std::wstring& why,
               const char* element)
{
    ATL::CStringW joined;
    if (!common::JoinUnderRoot(root, FromAnsi(name), joined))
    {
        why = ATL::CStringW(element) + L" \"" + std::wstring(FromAnsi(name).GetString()) +
              L"\" does not name a file below TempUpdate";
        return false;
    }
    if (!ToAnsi(joined, path) || path.size() > kMaxText)
    {
        why = std::wstring(ATL::CStringW(element).GetString()) + L" gives a path that the list cannot hold";
        return false;
    }
    return true;
}

} // namespace

int ClassifyReply(const std::string& reply)
{
    if (reply.empty()) return kResultEmptyReply;
    const size_t at = StartsWithBom(reply) ? kBomBytes : 0;
    if (reply.size() < at + 5 || ::_strnicmp(reply.data() + at, "<?xml", 5) != 0) return kResultNotXml;
    return 0;
}

bool ParseUpdateList(const std::string& bytes, TiXmlDocument& doc)
{
    doc.Clear();
    doc.ClearError();
    doc.Parse(bytes.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !doc.Error() && doc.RootElement() != nullptr;
}

bool HasByteOrderMark(const std::string& bytes)
{
    return StartsWithBom(bytes);
}

std::string SerializeUpdateList(const TiXmlDocument& doc, bool byteOrderMark)
{
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return (byteOrderMark ? std::string(kBom) : std::string()) + printer.Str();
}

const TiXmlElement* FindUpdateItems(const TiXmlDocument& doc)
{
    const TiXmlElement* update = doc.FirstChildElement("update");
    return update ? update->FirstChildElement("updateItems") : nullptr;
}

TiXmlElement* FindUpdateSetting(TiXmlDocument& doc)
{
    TiXmlElement* update = doc.FirstChildElement("update");
    return update ? update->FirstChildElement("updateSetting") : nullptr;
}

std::string ChildText(const TiXmlElement* parent, const char* name)
{
    if (!parent) return std::string();
    const TiXmlElement* child = parent->FirstChildElement(name);
    const char* text = child ? child->GetText() : nullptr;
    return text ? std::string(text) : std::string();
}

void SetChildText(TiXmlElement& parent, const char* name, const std::string& text)
{
    TiXmlElement* child = parent.FirstChildElement(name);
    if (!child) child = parent.InsertEndChild(TiXmlElement(name))->ToElement();
    if (!child) return;
    TiXmlNode* first = child->FirstChild();
    if (first && first->ToText())
    {
        first->SetValue(text.c_str());
        return;
    }
    child->Clear();
    child->InsertEndChild(TiXmlText(text.c_str()));
}

ItemVerdict ReadUpdateItem(const TiXmlElement& item, const ATL::CStringW& tempUpdateDir, UpdateFileItem& out,
                           std::wstring& why)
{
    ::memset(&out, 0, sizeof(out));
    why.clear();
    const std::string fileVersion = ChildText(&item, "fileVersion");
    const std::string newVersion = ChildText(&item, "newVersion");
    if (fileVersion == newVersion) return ItemVerdict::UpToDate;

    const std::string fileName = ChildText(&item, "fileName");
    const std::string fileType = ChildText(&item, "fileType");
    const std::string fileUrl = ChildText(&item, "fileUrl");
    const std::string runFile = ChildText(&item, "runFile");
    const std::string sha256 = ChildText(&item, "fileSha256");
    const std::pair<const char*, const std::string*> texts[] = {
        {"fileName", &fileName}, {"fileVersion", &fileVersion}, {"newVersion", &newVersion},
        {"fileType", &fileType}, {"fileUrl", &fileUrl},         {"runFile", &runFile},
    };
    for (const auto& text : texts)
    {
        if (text.second->size() > kMaxText)
        {
            why = std::wstring(ATL::CStringW(text.first).GetString()) + L" is longer than 259 characters";
            return ItemVerdict::Dropped;
        }
    }
    if (!common::IsSha256Hex(sha256))
    {
        why = L"fileSha256 is missing or not 64 hexadecimal digits";
        return ItemVerdict::Dropped;
    }

    std::string localPath, runPath;
    if (!JoinBelow(tempUpdateDir, fileName, localPath, why, "fileName")) return ItemVerdict::Dropped;
    if (!runFile.empty() && !JoinBelow(tempUpdateDir, runFile, runPath, why, "runFile")) return ItemVerdict::Dropped;

    CopyText(out.szLocalPath, localPath);
    CopyText(out.szUrl, fileUrl);
    CopyText(out.szRunPath, runPath);
    CopyText(out.szFileType, fileType);
    for (size_t i = 0; i < sha256.size(); ++i)
        out.szSha256[i] = static_cast<char>(::tolower(static_cast<unsigned char>(sha256[i])));
    out.szSha256[sha256.size()] = '\0';
    return ItemVerdict::Fetch;
}

UpdateSetting ReadUpdateSetting(const TiXmlElement& updateSetting)
{
    UpdateSetting s;
    s.version = ChildText(&updateSetting, "version");
    s.mgrType = ChildText(&updateSetting, "mgrType");
    s.updateMode = ChildText(&updateSetting, "updateMode");
    s.mainVerUp = ChildText(&updateSetting, "mainVerUp");
    s.customize = ChildText(&updateSetting, "customize");
    s.downUrlG = ChildText(&updateSetting, "downUrlG");
    s.downUrlB = ChildText(&updateSetting, "downUrlB");
    if (const TiXmlElement* news = updateSetting.FirstChildElement("versionNews"))
    {
        for (const TiXmlElement* line = news->FirstChildElement("newsItem"); line;
             line = line->NextSiblingElement("newsItem"))
        {
            const char* text = line->GetText();
            s.news.emplace_back(text ? text : "");
        }
    }
    return s;
}

int ListNumber(const std::string& text)
{
    return std::atoi(text.c_str());
}

std::string DownloadPageFor(const UpdateSetting& setting)
{
    switch (ListNumber(setting.mgrType))
    {
    case 0: return setting.downUrlG;
    case 1: return setting.downUrlB;
    default: return std::string();
    }
}

std::string BuildCheckTarget(const CheckRequest& r)
{
    ATL::CStringA target;
    target.Format("%s?ver=%s&type=%s&os_bit=%s&exp=%d&vtx=%d&cpu=%s&cnl=%s&uc=%s", kCheckPath,
                  Escape(r.version).GetString(), Escape(r.mgrType).GetString(), r.windows64 ? "64" : "32",
                  r.express, r.vtx, Escape(r.cpu).GetString(), Escape(r.channel).GetString(),
                  Escape(r.customize).GetString());
    return std::string(target.GetString(), static_cast<size_t>(target.GetLength()));
}

std::string BuildCheckBody(const std::string& storedList)
{
    return "xml=" + storedList;
}

ATL::CStringW FromAnsi(const std::string& text)
{
    return Widen(text, CP_THREAD_ACP);
}

ATL::CStringW FromUtf8(const std::string& text)
{
    return Widen(text, CP_UTF8);
}

bool ToAnsi(const ATL::CStringW& text, std::string& out)
{
    out.clear();
    if (text.IsEmpty()) return true;
    const int length = text.GetLength();
    BOOL lossy = FALSE;
    const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.GetString(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.GetString(), length, &out[0], n, nullptr, &lossy);
    return !lossy;
}

} // namespace refreshdesk
