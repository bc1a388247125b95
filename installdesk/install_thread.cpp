#include "installdesk/install_thread.h"

#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/order_event.h"
#include "common/product_registry.h"
#include "common/sha256.h"
#include "common/stat_report.h"
#include "common/zip_extract.h"
#include "installdesk/installdesk_settings.h"

#include <algorithm>
#include <string>
#include <vector>

namespace installdesk
{

namespace
{
const wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The runtime files that lie beside the installer shell, each copied into the
// install folder's Program folder with the progress B - k after it.
struct RuntimeFile
{
    const wchar_t* name;
    int k;
};
const RuntimeFile kRuntimeFiles[] = {
    {L"Vellum.dll", 180},   {L"minizip.dll", 160},  {L"zlib1.dll", 140},
    {L"msvcp90.dll", 100},  {L"msvcr90.dll", 80},   {L"ATL90.dll", 60},
    {L"Microsoft.VC90.ATL.manifest", 40},           {L"Microsoft.VC90.CRT.manifest", 20},
};

bool IsFile(const ATL::CStringW& path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder of `path`, without its last backslash.
ATL::CStringW FolderOf(const ATL::CStringW& path)
{
    const int slash = path.ReverseFind(L'\\');
    return slash > 0 ? path.Left(slash) : ATL::CStringW();
}

// The entries of `folder` ("." and ".." left out), in the order the file system
// lists them, read before anything moves.
struct Entry
{
    ATL::CStringW name;
    bool folder = false;
};
std::vector<Entry> ListEntries(const ATL::CStringW& folder)
{
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data = {};
    common::unique_hfind find(::FindFirstFileW(folder + L"*", &data));
    if (!find) return entries;
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({ATL::CStringW(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

// Only ".zip" exactly, as the package's own archives are named.
bool HasZipExtension(const ATL::CStringW& name)
{
    return name.GetLength() >= 4 && name.Right(4) == L".zip";
}

void Stat(const wchar_t* id)
{
    CStatMgrReport::GetInstance().AddStat(id, nullptr);
}
} // namespace

void CInstallThread::Run()
{
    const InstallJob& job = m_job;
    SetupLog(hub::LogLevel::Info, L"install thread started for " + std::wstring(job.strInstallRoot));

    Stat(L"2001");
    m_reporter.SendInstallFolder(job.strInstallRoot);
    m_reporter.SendPluginStatus(L"2|0");

    RegisterProduct(job.strInstallRoot, job.mgrtype != names::kMgrTypeVirtualBox);
    WriteAdbPortVariable(names::kAdbServerPortValue);
    CreateDropFolderLinks();

    const bool vboxReady = EngineReady();
    int budget = vboxReady ? kBudgetFull : kBudgetWithDriverStep;
    if (job.Express == 1) budget = kBudgetFull;

    BackupVmList(true);
    BackupVmImages(true);
    UnpackPackage();
    CopyPackage(budget);
    BackupVmList(false);

    // A custom skin names its own entry only when it has a name and an icon:
    // an entry without a display name is not listed, and the product could not
    // be removed from the list.
    const bool custom = job.SkinType != 0 && !job.strGameName.IsEmpty() && !job.strGameIcon.IsEmpty();
    WriteUninstallEntry(custom ? TRUE : FALSE, job.strInstallRoot, job.strGameName, job.strGameIcon);

    RunEngineSteps(vboxReady);

    Stat(L"2101");
    m_state.install.bFinished.store(true);
    SetProgress(1000, ATL::CStringW());
    m_reporter.SendFinished();
    m_reporter.SendPluginStatus(L"3|100");
    RemoveEditionLinks();
    SetupLog(hub::LogLevel::Info, L"install thread ended");
}

bool CInstallThread::EngineReady()
{
    return m_job.mgrtype == names::kMgrTypeBlueStacks || IsVirtualBox43Installed() != 0;
}

void CInstallThread::RunEngineSteps(bool engineReady)
{
    switch (m_job.mgrtype)
    {
    case names::kMgrTypeVirtualBox:
        if (!engineReady) InstallVBoxDriver();
        break;
    case names::kMgrTypeBlueStacks:
        RunSignTool();
        RunBstInstHelper();
        break;
    case names::kMgrTypeBoth:
        if (!engineReady) InstallVBoxDriver();
        RunSignTool();
        RunBstInstHelper();
        break;
    default:
        break;
    }
    InstallVcRedist();
    RegisterPagectl();
}

void CInstallThread::MoveAside(const wchar_t* relative, bool save)
{
    const ATL::CStringW file = common::JoinRootPath(m_job.strInstallRoot, relative);
    const ATL::CStringW backup = file + names::kInstallerBackupSuffix;
    // Replacing: an older "_bak" left by an earlier run must not keep the live
    // file in place, where the package would overwrite it.
    if (save)
    {
        if (IsFile(file) && !::MoveFileExW(file, backup, MOVEFILE_REPLACE_EXISTING))
            SetupLog(hub::LogLevel::Warn, L"could not put aside " + std::wstring(file) + L", error " +
                                              std::to_wstring(::GetLastError()));
    }
    else if (IsFile(backup))
    {
        if (!::MoveFileExW(backup, file, MOVEFILE_REPLACE_EXISTING))
            SetupLog(hub::LogLevel::Warn, L"could not put back " + std::wstring(file) + L", error " +
                                              std::to_wstring(::GetLastError()));
    }
}

void CInstallThread::BackupVmList(bool save)
{
    if (m_job.strCustomize != names::kEditionPartner) return;
    MoveAside(names::kVmListInRoot, save);
}

void CInstallThread::BackupVmImages(bool save)
{
    if (m_job.strCustomize == names::kEditionPartner)
    {
        SetupLog(hub::LogLevel::Debug, L"not save image!");
        return;
    }
    MoveAside(names::kDataDiskInRoot, save);
    MoveAside(names::kSdcardDiskInRoot, save);
}

void CInstallThread::WriteAdbPortVariable(const wchar_t* value)
{
    common::unique_hkey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
    {
        SetupLog(hub::LogLevel::Warn, L"the machine's environment key cannot be opened");
        return;
    }
    const DWORD bytes = static_cast<DWORD>((::wcslen(value) + 1) * sizeof(wchar_t));
    ::RegSetValueExW(key.get(), names::kAdbServerPortVariable, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     bytes);
}

bool CInstallThread::WaitForPackageSupplier()
{
    // In slices: once the hub is gone nobody waits for the installation to
    // show, and it goes on at once.
    const ULONGLONG deadline = ::GetTickCount64() + m_job.packageWaitMs;
    for (;;)
    {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return false;
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kPackageWaitSliceMs));
        const common::OrderWaitResult result = common::WaitOrderEventEx(names::kOrderInstallerMayUnpack, slice);
        if (result == common::OrderWaitResult::Signalled) return true;
        if (result == common::OrderWaitResult::Failed) return false;
        if (!m_state.Alive()) return false;
    }
}

void CInstallThread::UnpackPackage()
{
    if (!m_job.bNoPackageWait && !WaitForPackageSupplier())
        SetupLog(hub::LogLevel::Warn, L"the package supplier did not signal; going on without it");
    SetOrderEvent(names::kOrderInstallerUnpacking);

    const ATL::CStringW archive = m_job.strHostDir + names::kInstallerPackageArchive;
    if (!IsFile(archive)) return;
    // Held, sharing reading only, for the whole unpack: an archive that its
    // supplier still writes cannot be opened and counts as missing, and nobody
    // can change it meanwhile.
    common::unique_hfile held = common::OpenForVerification(archive);
    if (!held)
    {
        SetupLog(hub::LogLevel::Warn, L"the package archive is still being written or cannot be read, error " +
                                          std::to_wstring(::GetLastError()));
        return;
    }
    SetupLog(hub::LogLevel::Info, L"unpacking " + std::wstring(archive));
    m_reporter.SendText(kUnpackingText);
    if (!common::ExtractZipArchive(archive, FolderOf(archive)))
        SetupLog(hub::LogLevel::Warn, L"the package archive could not be unpacked");
    held.reset();
    SetProgress(50, ATL::CStringW());
}

void CInstallThread::CopyPackage(int budget)
{
    const ATL::CStringW& root = m_job.strInstallRoot;
    // A silent installation gets no CHECKPATH first: the package's own files
    // need the folder.
    common::CreateFolderPath(root);
    const ATL::CStringW package = m_job.strHostDir + names::kInstallerPackageFolder;
    const std::vector<Entry> entries = ListEntries(package);
    const int count = static_cast<int>(entries.size());
    int sum = 0;
    for (const Entry& entry : entries)
    {
        const ATL::CStringW source = package + entry.name;
        const ATL::CStringW target = root + entry.name;
        if (entry.folder)
        {
            MoveFolderTree(source, target);
        }
        else if (::CopyFileW(source, target, FALSE) && HasZipExtension(entry.name))
        {
            if (!common::ExtractZipArchive(target, FolderOf(target)))
                SetupLog(hub::LogLevel::Warn, L"could not unpack " + std::wstring(target));
            ::Sleep(100);
            ::DeleteFileW(target);
        }
        sum += budget - 200;
        SetProgress(sum / count, target);
    }
    // The user's disk images come back once, whatever the package held.
    BackupVmImages(false);

    const ATL::CStringW program = common::JoinRootPath(root, names::kProgramFolder) + L"\\";
    common::CreateFolderPath(program);
    for (const RuntimeFile& file : kRuntimeFiles)
    {
        const ATL::CStringW target = program + file.name;
        ::CopyFileW(m_job.strHostDir + file.name, target, FALSE);
        SetProgress(budget - file.k, target);
    }

    MoveFolderTree(common::JoinRootPath(root, names::kProgramExFolder),
                   common::JoinRootPath(root, names::kProgramFolder));
    SetProgress(budget, ATL::CStringW());

    const ATL::CStringW tempUpdate = common::JoinRootPath(root, names::kTempUpdateFolder);
    if (common::CreateFolderPath(tempUpdate))
    {
        const DWORD attributes = ::GetFileAttributesW(tempUpdate);
        if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(tempUpdate, attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    const ATL::CStringW list = program + names::kUpdateFileListName;
    // The list is deleted only once its copy exists, so a failed copy loses nothing.
    if (IsFile(list) && ::CopyFileW(list, tempUpdate + L"\\" + names::kUpdateFileListName, FALSE))
        ::DeleteFileW(list);

    UnpackAndDelete(names::kBstArchiveInRoot, false);
    UnpackAndDelete(names::kBstRunDataArchiveInRoot, false);
    UnpackAndDelete(names::kLoadPageArchiveInRoot, true);
}

void CInstallThread::UnpackAndDelete(const wchar_t* relative, bool keep)
{
    const ATL::CStringW archive = common::JoinRootPath(m_job.strInstallRoot, relative);
    if (!IsFile(archive)) return;
    if (!common::ExtractZipArchive(archive, FolderOf(archive)))
        SetupLog(hub::LogLevel::Warn, L"could not unpack " + std::wstring(archive));
    if (!keep) ::DeleteFileW(archive);
}

} // namespace installdesk
