// Applying the downloaded update files, on a thread of its own: archives are
// unpacked in place inside TempUpdate (the main shell and the starter move
// their program files at the next start), installers run silently, and each
// applied item is marked in the update list so that the next check does not
// offer it again.
//
// Every file is code from the network: it is used only as a
// common::VerifiedFile, held against changes from its check until its unpack
// or its program start has returned. A file that fails the check is deleted
// and neither applied nor marked, so the next check offers it again.
#include "refreshdesk/update_core.h"

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/handles.h"
#include "common/path_guard.h"
#include "common/process_wait.h"
#include "common/stat_report.h"
#include "common/verified_file.h"
#include "common/zip_extract.h"
#include "refreshdesk/refreshdesk_settings.h"

#include <tinyxml.h>

#include <string>

using refreshdesk::FromAnsi;
using refreshdesk::UpdateFileItem;

namespace
{

constexpr wchar_t kStatApplyStarted[] = L"2022";
constexpr wchar_t kStatApplyEnded[] = L"2122";

constexpr char kTypeArchive[] = "zip";
constexpr char kTypeInstaller[] = ".exe";
constexpr wchar_t kInstallerQuiet[] = L"/q";

ATL::CStringW FolderOf(const ATL::CStringW& path)
{
    const int slash = path.ReverseFind(L'\\');
    return slash < 0 ? ATL::CStringW() : path.Left(slash);
}

std::wstring Text(const ATL::CStringW& text)
{
    return std::wstring(text.GetString());
}

// Whether `runPath` is where a file entry of the archive is unpacked to, by the
// extractor's own rule for entry names (compared without case).
bool ArchiveHolds(const wchar_t* archive, const ATL::CStringW& folder, const ATL::CStringW& runPath)
{
    common::unique_unzfile zip = common::OpenZipArchive(archive);
    if (!zip || ::unzGoToFirstFile(zip.get()) != UNZ_OK) return false;
    do
    {
        common::ZipEntry entry;
        ATL::CStringW target;
        if (common::ReadCurrentZipEntry(zip.get(), entry) && !entry.isFolder &&
            common::ZipEntryTarget(folder, entry.name, target) && target.CompareNoCase(runPath) == 0)
            return true;
    } while (::unzGoToNextFile(zip.get()) == UNZ_OK);
    return false;
}

} // namespace

std::vector<std::string> CUpdateCore::AcceptedDigests(const UpdateFileItem& item)
{
    if (IsRuntimeInstaller(item)) return common::RuntimeInstallerDigests(FromAnsi(item.szRunPath));
    return {std::string(item.szSha256)};
}

bool CUpdateCore::IsRuntimeInstaller(const UpdateFileItem& item) noexcept
{
    return item.szSha256[0] == '\0';
}

bool CUpdateCore::VerifyOrDelete(const UpdateFileItem& item)
{
    const ATL::CStringW path = FromAnsi(item.szLocalPath);
    if (common::VerifiedFile(path, AcceptedDigests(item)).Accepted()) return true;
    if (IsFileExist(path) && !::DeleteFileW(path))
        Log(hub::LogLevel::Error, L"a file that failed its check was not deleted: " + Text(path));
    else
        Log(hub::LogLevel::Warn, L"deleted, not counted: " + Text(path) + L" does not have its digest");
    return false;
}

void CUpdateCore::ApplyThreadProc(hub::HubShared& shared, const refreshdesk::ApplyJob& job)
{
    // The main hub sets the point once it has let go of the files; a peer
    // that ended, or the bound, lets the update go on without it.
    if (job.runningPeer != 0 &&
        WaitWhilePeersRun(names::kOrderUpdateDownloaded, {refreshdesk::MainShellMutex(), refreshdesk::PlayerMutex()},
                          refreshdesk::ApplyWaitMs()) != PeerWait::Signalled)
        Log(hub::LogLevel::Warn, L"applying without the main hub's go-ahead");
    ApplyItems(job);
    if (shared.Reachable()) ::PostMessageW(shared.Window(), WM_UPDATE_APPLIED, 0, 0);
}

void CUpdateCore::ApplyItems(const refreshdesk::ApplyJob& job)
{
    CStatMgrReport::GetInstance().AddStat(kStatApplyStarted, job.version.GetString());
    const DWORD start = refreshdesk::Ticks();
    for (const UpdateFileItem& item : job.items)
    {
        if (::strcmp(item.szFileType, kTypeArchive) == 0)
            ApplyArchive(job, item);
        else if (::strcmp(item.szFileType, kTypeInstaller) == 0)
            RunInstaller(job, item);
        else
            Log(hub::LogLevel::Info, L"fetched, not applied (type \"" + Text(FromAnsi(item.szFileType)) +
                                         L"\"): " + Text(FromAnsi(item.szLocalPath)));
    }
    ATL::CStringW took;
    took.Format(names::kUpdateNumberFormat, static_cast<int>(refreshdesk::Ticks() - start));
    CStatMgrReport::GetInstance().AddStat(kStatApplyEnded, took.GetString(), job.version.GetString());
}

void CUpdateCore::ApplyArchive(const refreshdesk::ApplyJob& job, const UpdateFileItem& item)
{
    const ATL::CStringW archive = FromAnsi(item.szLocalPath);
    common::VerifiedFile held(archive, AcceptedDigests(item));
    if (!held.Accepted())
    {
        // Changed since it was downloaded: never unpacked.
        VerifyOrDelete(item);
        return;
    }
    const ATL::CStringW folder = FolderOf(archive);
    const bool extracted = common::ExtractZipArchive(archive, folder);
    if (!extracted)
        Log(hub::LogLevel::Error, L"not unpacked: " + Text(archive));
    else if (item.szRunPath[0] != '\0')
    {
        // Only a program the checked archive brought runs: a file planted
        // under that name beside it does not.
        const ATL::CStringW run = FromAnsi(item.szRunPath);
        if (ArchiveHolds(archive, folder, run))
            RunProgram(run, job.exeDir);
        else
            Log(hub::LogLevel::Warn, L"not run: " + Text(run) + L" is not in " + Text(archive));
    }
    held.Release();
    if (extracted) MarkItemUpdated(job.listPath, job.tempUpdateDir, archive, false);
}

void CUpdateCore::RunProgram(const ATL::CStringW& path, const ATL::CStringW& folder)
{
    common::unique_handle process;
    if (!common::ShellStart(path, nullptr, nullptr, SW_HIDE, folder, nullptr, &process))
    {
        Log(hub::LogLevel::Error, L"did not start: " + Text(path));
        return;
    }
    WaitAndLog(process.get(), refreshdesk::RunFileWaitMs(), path);
}

void CUpdateCore::WaitAndLog(HANDLE process, DWORD boundMs, const ATL::CStringW& path)
{
    // Programs answer in their own ways: the exit code is logged, not judged,
    // and one that outlives the bound keeps running.
    DWORD exitCode = 0;
    switch (common::WaitProcess(process, boundMs, exitCode))
    {
    case common::WaitResult::Ended:
        Log(hub::LogLevel::Info, L"ended with " + std::to_wstring(exitCode) + L": " + Text(path));
        break;
    case common::WaitResult::TimedOut:
        Log(hub::LogLevel::Warn, L"still running after the bound; going on: " + Text(path));
        break;
    case common::WaitResult::Failed: Log(hub::LogLevel::Warn, L"started, not waited for: " + Text(path)); break;
    }
}

void CUpdateCore::RunInstaller(const refreshdesk::ApplyJob& job, const UpdateFileItem& item)
{
    const ATL::CStringW path = FromAnsi(item.szLocalPath);
    common::VerifiedFile held(path, AcceptedDigests(item));
    if (!held.Accepted())
    {
        VerifyOrDelete(item);
        return;
    }
    const HANDLE started = ExecuteAsAdminEx(path, kInstallerQuiet, FALSE);
    common::unique_handle process(started == INVALID_HANDLE_VALUE ? nullptr : started);
    if (!process)
    {
        Log(hub::LogLevel::Error, L"installer did not start: " + Text(path));
        return;
    }
    WaitAndLog(process.get(), kExecuteAsAdminDefaultWaitMs, path);
    held.Release();
    // A runtime installer is no item of the list.
    if (!IsRuntimeInstaller(item)) MarkItemUpdated(job.listPath, job.tempUpdateDir, path, true);
}

bool CUpdateCore::MarkItemUpdated(const ATL::CStringW& listPath, const ATL::CStringW& tempUpdateDir,
                                  const ATL::CStringW& localPath, bool keep)
{
    if (!keep && IsFileExist(localPath) && !::DeleteFileW(localPath))
        Log(hub::LogLevel::Warn, L"applied archive not deleted: " + Text(localPath));

    const std::string bytes = ReadFileToString(listPath);
    TiXmlDocument doc;
    if (!refreshdesk::ParseUpdateList(bytes, doc) || !doc.FirstChildElement("update"))
    {
        Log(hub::LogLevel::Error, L"update list not readable; not marked: " + Text(localPath));
        return false;
    }
    // The item whose fileName names the same file below TempUpdate, by the
    // rule that made its local path ("/" and "\" alike, without case).
    bool marked = false;
    if (TiXmlElement* items = doc.FirstChildElement("update")->FirstChildElement("updateItems"))
    {
        for (TiXmlElement* item = items->FirstChildElement("item"); item && !marked;
             item = item->NextSiblingElement("item"))
        {
            ATL::CStringW joined;
            if (!common::JoinUnderRoot(tempUpdateDir, FromAnsi(refreshdesk::ChildText(item, "fileName")), joined) ||
                joined.CompareNoCase(localPath) != 0)
                continue;
            refreshdesk::SetChildText(*item, "fileVersion", refreshdesk::ChildText(item, "newVersion"));
            marked = true;
        }
    }
    std::wstring why;
    if (!common::ReplaceFileContents(listPath,
                                     refreshdesk::SerializeUpdateList(doc, refreshdesk::HasByteOrderMark(bytes)), &why))
    {
        Log(hub::LogLevel::Error, L"update list not saved: " + why);
        return false;
    }
    if (!marked) Log(hub::LogLevel::Warn, L"no item of the update list names " + Text(localPath));
    return marked;
}
