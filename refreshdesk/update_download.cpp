// The update's download and apply steps: the runtime prerequisites of the
// express edition, the downloads through Fetchworks with their reports, the
// pause and continue messages, applying the files on a thread of their own and
// finishing the update on message WM_UPDATE_APPLIED.
//
// Not built yet: each step logs that it ran and does nothing more, so INIT and
// the messages already follow their whole path. QueueRuntimes answers that the
// memory check passed and queues nothing.
#include "refreshdesk/update_core.h"

namespace
{
constexpr wchar_t kNotBuilt[] = L" is not available in this build";
} // namespace

int CUpdateCore::QueueRuntimes()
{
    Log(hub::LogLevel::Warn, std::wstring(L"QueueRuntimes") + kNotBuilt);
    return 1;
}

void CUpdateCore::StartDownloads()
{
    Log(hub::LogLevel::Warn, std::wstring(L"StartDownloads") + kNotBuilt);
}

int CUpdateCore::OnDownloadStatusChanged(const FileDownloadStatus*)
{
    return 0;
}

LRESULT CUpdateCore::FinishUpdate()
{
    Log(hub::LogLevel::Warn, std::wstring(L"FinishUpdate") + kNotBuilt);
    return 0;
}

void CUpdateCore::OnPauseDownloads()
{
    Log(hub::LogLevel::Warn, std::wstring(L"OnPauseDownloads") + kNotBuilt);
}

void CUpdateCore::OnContinueDownloads()
{
    Log(hub::LogLevel::Warn, std::wstring(L"OnContinueDownloads") + kNotBuilt);
}

// When the hub goes before every file is complete, the time spent downloading
// is kept in [FileDownLoad] TotalDownLoadTimes for the next run.
void CUpdateCore::AccountDownloadTimeOnRelease()
{
}
