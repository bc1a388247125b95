// Shared pieces of the uninstall hub's tests: its command words, the product
// tree it removes, and the places outside that tree that the tests watch.
#pragma once

#include "platform/vbox_com/model/journal.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/TreeRemoval.h"

#include <windows.h>
#include <shellapi.h>

#include <atlconv.h>

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace removaldesk_test
{

inline constexpr wchar_t kClsidText[] = L"{3BF48F7E-9C14-46CA-88BB-4C2D3D30D54E}";

// The ten command words in the order of the hub's command table.
inline const std::vector<std::wstring>& CommandWords()
{
    static const std::vector<std::wstring> words = {L"INIT",     L"UNINIT",         L"TRACE",
                                                    L"CHECKDESKSHELLEXIST", L"KILLDESKSHELLPROCESS",
                                                    L"FEEDBACK", L"ADDSTAT",        L"STARTUNINSTALL",
                                                    L"DELETESELF", L"GETCONFIG"};
    return words;
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

inline void WriteText(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names directly in `folder`, sorted.
inline std::vector<std::wstring> Entries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below `folder`, for a failure's message.
inline std::string Listing(const std::wstring& folder)
{
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        text += Narrow(entry.path().wstring()) + "\n";
    return text;
}

// The files below `folder` (folders not counted).
inline size_t FilesBelow(const std::wstring& folder)
{
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (!entry.is_directory(ec)) ++count;
    return count;
}

// Copies `from` to `to`, replacing what is there.
inline bool CopyOver(const std::wstring& from, const std::wstring& to)
{
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// The product tree the hub removes: <temp>\<prefix>-...\ with
//   Program\   ZynConfig.ini and Deskshell.exe (the product's markers)
//   AppData\   ZynLnk\ZynLnk.ini naming `deskLink`, and a game folder
//   Other\     a file of the product
// and, outside it, a sentinel in a sibling folder and one in the temporary
// folder itself, which no uninstallation may touch.
class ProductTree
{
public:
    explicit ProductTree(const std::wstring& prefix = L"removal") : tree(prefix)
    {
        tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=0\r\n");
        tree.Write(L"Deskshell.exe", "MZ");
        WriteText(AppData() + L"game.one\\game.one.ini", "[AppInfo]\r\n");
        WriteText(tree.Root() + L"Other\\data.bin", "product data");
        WriteText(Sibling(), "not the product's");
        WriteText(TempSentinel(), "not the product's");
    }
    ~ProductTree()
    {
        testsupport::RemoveTree(std::filesystem::path(Sibling()).parent_path().wstring());
        std::error_code ec;
        std::filesystem::remove(TempSentinel(), ec);
    }
    ProductTree(const ProductTree&) = delete;
    ProductTree& operator=(const ProductTree&) = delete;

    std::wstring Root() const { return tree.Root(); }
    std::wstring Program() const { return tree.Program(); }
    std::wstring AppData() const { return tree.Root() + L"AppData\\"; }
    // The host program (the uninstaller shell) in the tree.
    std::wstring Host() const { return tree.Program() + L"Removalshell.exe"; }
    std::wstring Sibling() const
    {
        std::wstring root = tree.Root();
        root.pop_back();
        return root + L"-sibling\\keep.txt";
    }
    std::wstring TempSentinel() const
    {
        std::wstring root = tree.Root();
        root.pop_back();
        return root + L"-sentinel.txt";
    }
    void SetDeskLink(const std::wstring& link) const
    {
        WriteText(AppData() + L"ZynLnk\\ZynLnk.ini", "[Setting]\r\ndesklink=" + Narrow(link) + "\r\n");
    }
    bool SentinelsSurvive() const { return Exists(Sibling()) && Exists(TempSentinel()); }

    testsupport::FixtureTree tree;
};

// The launches that the shell hook recorded, as "file", "parameters", "verb",
// "folder" and "show".
inline std::vector<Json::Value> ShellLaunches(const std::wstring& log)
{
    return vboxcom::ReadJournal(log);
}

inline std::wstring Wide(const std::string& utf8)
{
    return std::wstring(CA2W(utf8.c_str(), CP_UTF8));
}

// The arguments of a parameter text, as the started program's
// CommandLineToArgvW gives them.
inline std::vector<std::wstring> SplitParameters(const std::string& utf8)
{
    const std::wstring line = L"program.exe " + Wide(utf8);
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; args && i < count; ++i) out.emplace_back(args[i]);
    if (args) ::LocalFree(args);
    return out;
}

} // namespace removaldesk_test
