#include "platform/vellum/skin_package.h"

#include <atlstr.h>
#include <shlwapi.h>

#include <tinyxml.h>

#include <algorithm>
#include <memory>

#include "common/handles.h"
#include "common/path_guard.h"
#include "common/zip_extract.h"

namespace vellum
{
namespace
{

std::wstring Utf8ToWide(const std::string& text, bool& ok)
{
    ok = true;
    if (text.empty()) return std::wstring();
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
    {
        ok = false;
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::wstring Utf8Attribute(const TiXmlElement& element, const char* name)
{
    const char* value = element.Attribute(name);
    bool ok = true;
    return value ? Utf8ToWide(value, ok) : std::wstring();
}

// A package's files by name, each read whole under a cap.
class PackageSource
{
public:
    virtual ~PackageSource() = default;
    virtual HRESULT Read(const std::wstring& name, size_t maxBytes, std::string& data) = 0;
};

class FolderSource final : public PackageSource
{
public:
    explicit FolderSource(std::wstring root) : m_root(std::move(root)) {}

    HRESULT Read(const std::wstring& name, size_t maxBytes, std::string& data) override
    {
        ATL::CStringW path;
        if (!common::JoinUnderRoot(m_root.c_str(), name.c_str(), path)) return E_INVALIDARG;
        return ReadCappedFile(path.GetString(), maxBytes, data);
    }

private:
    std::wstring m_root;
};

class ZipSource final : public PackageSource
{
public:
    explicit ZipSource(common::unique_unzfile zip) : m_zip(std::move(zip)) {}

    HRESULT Read(const std::wstring& name, size_t maxBytes, std::string& data) override
    {
        // The name is checked as a path below a root, then compared with the
        // entries' names, "/" and "\" alike and case aside.
        static const ATL::CStringW kRoot = L"R";
        ATL::CStringW joined;
        if (!common::JoinUnderRoot(kRoot, name.c_str(), joined)) return E_INVALIDARG;
        const ATL::CStringW wanted = joined.Mid(kRoot.GetLength() + 1);
        if (::unzGoToFirstFile(m_zip.get()) != UNZ_OK) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        do
        {
            common::ZipEntry entry;
            if (!common::ReadCurrentZipEntry(m_zip.get(), entry) || entry.isFolder) continue;
            ATL::CStringW entryName = entry.name;
            entryName.Replace(L'/', L'\\');
            if (entryName.CompareNoCase(wanted) == 0)
                return common::ReadCurrentZipEntryData(m_zip.get(), entry, maxBytes, data);
        } while (::unzGoToNextFile(m_zip.get()) == UNZ_OK);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

private:
    common::unique_unzfile m_zip;
};

std::wstring ReadFailure(const wchar_t* what, const std::wstring& name, HRESULT hr, size_t maxBytes)
{
    std::wstring text = std::wstring(what) + L" " + name;
    if (hr == E_INVALIDARG) return text + L": the name is refused";
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return text + L" is missing";
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
        return text + L" is larger than " + std::to_wstring(maxBytes) + L" bytes";
    if (hr == HRESULT_FROM_WIN32(ERROR_CRC)) return text + L" is damaged (CRC error)";
    return text + L" cannot be read";
}

// UTF-8 text with an optional byte order mark.
HRESULT DecodeScript(const std::string& bytes, std::wstring& text)
{
    static const char kBom[] = "\xEF\xBB\xBF";
    const bool bom = bytes.compare(0, 3, kBom) == 0;
    bool ok = true;
    text = Utf8ToWide(bom ? bytes.substr(3) : bytes, ok);
    return ok ? S_OK : HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
}

} // namespace

HRESULT ReadCappedFile(const std::wstring& path, size_t maxBytes, std::string& data)
{
    data.clear();
    common::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return HRESULT_FROM_WIN32(::GetLastError());
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size)) return HRESULT_FROM_WIN32(::GetLastError());
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    // One byte more than the cap tells a file that grew meanwhile.
    data.resize(maxBytes + 1);
    size_t total = 0;
    for (;;)
    {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - total, 1 << 20));
        if (want == 0) break;
        if (!::ReadFile(file.get(), data.data() + total, want, &read, nullptr))
        {
            data.clear();
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        if (read == 0) break;
        total += read;
    }
    if (total > maxBytes)
    {
        data.clear();
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    data.resize(total);
    return S_OK;
}

HRESULT ReadSkinPackage(const std::wstring& package, const std::wstring& layout, const std::wstring& scriptOverride,
                        SkinContent& content, std::wstring& error)
{
    content = SkinContent();
    error.clear();

    wchar_t full[MAX_PATH] = {};
    const DWORD n = package.empty() ? 0 : ::GetFullPathNameW(package.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH)
    {
        error = L"the skin package path \"" + package + L"\" is not usable";
        return E_INVALIDARG;
    }
    std::wstring folder = full;
    while (!folder.empty() && common::IsPathSeparator(folder.back())) folder.pop_back();
    const std::wstring packagePath = folder;
    const size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
    content.folder = folder;

    const DWORD attributes = ::GetFileAttributesW(packagePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
        error = L"the skin package " + packagePath + L" does not exist";
        return hr;
    }
    std::unique_ptr<PackageSource> source;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        source = std::make_unique<FolderSource>(packagePath);
    else
    {
        common::unique_unzfile zip = common::OpenZipArchive(packagePath.c_str());
        if (!zip)
        {
            error = L"the skin package " + packagePath + L" is neither a folder nor a zip archive";
            return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        }
        source = std::make_unique<ZipSource>(std::move(zip));
    }

    std::string bytes;
    HRESULT hr = source->Read(layout, kMaxLayoutBytes, bytes);
    if (FAILED(hr))
    {
        error = ReadFailure(L"the layout", layout, hr, kMaxLayoutBytes);
        return hr;
    }
    TiXmlDocument document;
    document.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
    {
        bool ok = true;
        error = L"the layout " + layout + L" is not well-formed XML: " + Utf8ToWide(document.ErrorDesc(), ok) +
                L" (line " + std::to_wstring(document.ErrorRow()) + L", column " +
                std::to_wstring(document.ErrorCol()) + L")";
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    const TiXmlElement* root = document.RootElement();
    if (!root || root->ValueStr() != "skin")
    {
        error = L"the layout " + layout + L" is not a <skin> document";
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    if (const TiXmlElement* window = root->FirstChildElement("window"))
        content.title = Utf8Attribute(*window, "title");

    if (!scriptOverride.empty())
    {
        hr = ReadCappedFile(scriptOverride, kMaxScriptBytes, bytes);
        SkinScript script{scriptOverride, {}};
        if (SUCCEEDED(hr)) hr = DecodeScript(bytes, script.text);
        if (FAILED(hr))
        {
            error = hr == HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)
                        ? L"the script " + scriptOverride + L" is not UTF-8"
                        : ReadFailure(L"the script", scriptOverride, hr, kMaxScriptBytes);
            return hr;
        }
        content.scripts.push_back(std::move(script));
        return S_OK;
    }

    for (const TiXmlElement* e = root->FirstChildElement("script"); e; e = e->NextSiblingElement("script"))
    {
        if (content.scripts.size() == kMaxScripts)
        {
            error = L"the layout " + layout + L" names more than " + std::to_wstring(kMaxScripts) + L" scripts";
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        SkinScript script{Utf8Attribute(*e, "src"), {}};
        if (script.name.empty())
        {
            error = L"a <script> of the layout " + layout + L" has no src";
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        hr = source->Read(script.name, kMaxScriptBytes, bytes);
        if (SUCCEEDED(hr)) hr = DecodeScript(bytes, script.text);
        if (FAILED(hr))
        {
            error = hr == HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)
                        ? L"the script " + script.name + L" is not UTF-8"
                        : ReadFailure(L"the script", script.name, hr, kMaxScriptBytes);
            return hr;
        }
        content.scripts.push_back(std::move(script));
    }
    return S_OK;
}

} // namespace vellum
