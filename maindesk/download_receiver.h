// The hub's own download receiver. DOWNLOADEZ's groups and the IMEI request
// name one process-lifetime forwarder, since the download engine keeps a
// receiver until its last report; the forwarder hands each report to the hub
// while one lives (all on the hub's UI thread, the engine's owner).
#pragma once

#include "FileDownloadManager.h"

#include <atlstr.h>

#include <string>
#include <vector>

#include "common/handles.h"

class CMaindeskCore;

namespace maindesk
{

class CHubDownloadForwarder final : public FileDownloadEvent
{
public:
    // UI thread only: reports go to `hub` from now on / no longer.
    void Attach(CMaindeskCore* hub) noexcept { m_hub = hub; }
    void Detach(const CMaindeskCore* hub) noexcept
    {
        if (m_hub == hub) m_hub = nullptr;
    }
    // Hands the report to the hub; without one it is dropped. Always 0.
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;

private:
    CMaindeskCore* m_hub = nullptr;
};

// The process's forwarder.
CHubDownloadForwarder& HubDownloadForwarder();
// The forwarder as the receiver of a download the hub starts: from the first
// call on, the library stays loaded, since the engine keeps the address.
FileDownloadEvent* HubDownloadReceiver();

// Whether `url` is a driver package's address ("diduvididuzav", any case).
bool IsDriverPackageUrl(const std::string& url);
// Done over total as the UI shows it: 0.0 for a total of 0 or less.
float DownloadFraction(int done, int total);

// A downloaded driver package, checked before anything runs on it: held
// (others may only read it) while its digest is accepted.
struct DriverPackageCheck
{
    common::unique_hfile held; // valid when accepted
    std::string digest;        // empty when the file could not be read
};
// Hashes the file at `path` and accepts it when the digest is one of
// `accepted` or that of a driver package shipped in `shippedFolder`
// (vboxdrv64.msi, vboxdrv32.msi, where they exist).
DriverPackageCheck CheckDriverPackage(const ATL::CStringW& path, const ATL::CStringW& shippedFolder,
                                      const std::vector<std::string>& accepted);

} // namespace maindesk
