// The exported static members. Each copies its arguments and carries them to
// the engine's thread; no C++ exception leaves an export.
#include <FileDownloadManager.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "common/com_result.h"
#include "fetchworks/DownloadFolder.h"
#include "fetchworks/EngineSettings.h"
#include "fetchworks/EzSavePath.h"
#include "fetchworks/FileDownloader.h"

using fetchworks::CFileDownloader;

bool CFileDownloadManager::bLoaded = false;

namespace
{
log4cplus::Logger& _Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CFileDownloadManager");
    return logger;
}

// The exports' barrier: an exception is one ERROR line naming the export
// (common::GuardedCall) and the export's failure answer.
#if defined(FETCHWORKS_TEST_HOOKS)
// Test builds: the fault that FetchworksTest_ThrowInNextExport asked for, once.
void ThrowAskedFault()
{
    switch (fetchworks::Settings().exportFault.exchange(0))
    {
    case 1: throw std::bad_alloc();
    case 2: throw std::length_error("test fault");
    case 3: ATL::AtlThrow(E_ACCESSDENIED);
    case 4: throw 4;
    default: break;
    }
}
#endif

template <class R, class F>
R Guarded(const wchar_t* what, R onError, F&& body)
{
    R answer = onError;
    common::GuardedCall(what, _Logger(), [&]() -> HRESULT {
#if defined(FETCHWORKS_TEST_HOOKS)
        ThrowAskedFault();
#endif
        answer = body();
        return S_OK;
    });
    return answer;
}

// The engine, made on this thread when none exists yet.
CFileDownloader* Engine(const wchar_t* what)
{
    CFileDownloader* engine = CFileDownloader::Instance(true);
    if (!engine) LOG_ERROR(what << L": the download engine cannot be created");
    return engine;
}

void Control(const wchar_t* what, const char* url, WPARAM code, void (CFileDownloader::*action)(const std::string&))
{
    Guarded(what, 0, [&] {
        CFileDownloader* engine = CFileDownloader::Instance(false);
        if (!engine || !url) return 0;
        std::string copy(url);
        engine->Call(WM_DOWNLOAD_CONTROL, code,
                     [copy, action](CFileDownloader& e) -> LRESULT {
                         (e.*action)(copy);
                         return 0;
                     },
                     0);
        return 0;
    });
}
} // namespace

CFileDownloadManager& CFileDownloadManager::operator=(const CFileDownloadManager&)
{
    return *this;
}

int CFileDownloadManager::DownloadFile(FileDownloadEvent* pEvent, FileDownloadSetting* pSetting)
{
    return Guarded(L"DownloadFile", -1, [&]() -> int {
        CFileDownloader* engine = Engine(L"DownloadFile");
        if (!engine) return -1;
        __atomic_store_n(&bLoaded, true, __ATOMIC_RELEASE);
        if (!pSetting) return -1;
        FileDownloadSetting request = *pSetting;
        return static_cast<int>(engine->Call(
            WM_DOWNLOAD_ADD, 0,
            [pEvent, request](CFileDownloader& e) -> LRESULT { return e.AddTask(pEvent, request); }, -1));
    });
}

void CFileDownloadManager::DownloadFileEz(FileDownloadEvent* pEvent, std::deque<std::string>& urls)
{
    Guarded(L"DownloadFileEz", 0, [&] {
        CFileDownloader* engine = Engine(L"DownloadFileEz");
        if (!engine) return 0;
        __atomic_store_n(&bLoaded, true, __ATOMIC_RELEASE);
        std::deque<std::string> copy = urls;
        std::vector<std::string> paths;
        std::wstring error;
        if (!fetchworks::BuildEzSavePaths(copy, paths, error))
        {
            LOG_ERROR(L"DownloadFileEz: nothing queued: " << error);
            paths.clear();
        }
        engine->Call(WM_DOWNLOAD_ADD, 0,
                     [pEvent, copy, paths](CFileDownloader& e) -> LRESULT {
                         e.AddEzGroup(pEvent, copy, paths);
                         return 0;
                     },
                     0);
        return 0;
    });
}

std::string CFileDownloadManager::GetDownloadFileEzPath(const std::string& url)
{
    std::string path;
    common::GuardedCall(L"GetDownloadFileEzPath", _Logger(), [&] {
        std::vector<std::string> paths;
        std::wstring error;
        if (fetchworks::BuildEzSavePaths(std::deque<std::string>{url}, paths, error) && paths.size() == 1)
            path = std::move(paths.front());
        else
            LOG_WARN(L"GetDownloadFileEzPath: " << error);
        return S_OK;
    });
    return path;
}

int CFileDownloadManager::CancelDownloadFile(const char* url)
{
    if (!__atomic_load_n(&bLoaded, __ATOMIC_ACQUIRE)) return 0;
    Control(L"CancelDownloadFile", url, DOWNLOAD_CTRL_CANCEL, &CFileDownloader::CancelTask);
    return 0;
}

int CFileDownloadManager::PauseDownloadFile(const char* url)
{
    if (!__atomic_load_n(&bLoaded, __ATOMIC_ACQUIRE)) return 0;
    Control(L"PauseDownloadFile", url, DOWNLOAD_CTRL_PAUSE, &CFileDownloader::PauseTask);
    return 0;
}

int CFileDownloadManager::ContinueDownloadFile(const char* url)
{
    if (!__atomic_load_n(&bLoaded, __ATOMIC_ACQUIRE)) return 0;
    Control(L"ContinueDownloadFile", url, DOWNLOAD_CTRL_CONTINUE, &CFileDownloader::ContinueTask);
    return 0;
}

int CFileDownloadManager::Uninit()
{
    if (!__atomic_load_n(&bLoaded, __ATOMIC_ACQUIRE)) return 0;
    return Guarded(L"Uninit", 0, [&] {
        CFileDownloader* engine = CFileDownloader::Instance(false);
        if (engine)
            engine->Call(fetchworks::WM_DOWNLOAD_CALL, 0,
                         [](CFileDownloader& e) -> LRESULT {
                             e.Uninit();
                             return 0;
                         },
                         0);
        return 0;
    });
}

const std::string& CFileDownloadManager::GetDownloadTempPath()
{
    Guarded(L"GetDownloadTempPath", 0, [&] {
        Engine(L"GetDownloadTempPath");
        return 0;
    });
    try
    {
        return fetchworks::DefaultDownloadFolder();
    }
    catch (...)
    {
        static const std::string* const s_empty = new std::string();
        LOG_ERROR(L"GetDownloadTempPath failed");
        return *s_empty;
    }
}

bool CFileDownloadManager::HasDownloadLib()
{
    return Guarded(L"HasDownloadLib", false, [&] {
        CFileDownloader* engine = Engine(L"HasDownloadLib");
        if (!engine) return false;
        return engine->Call(fetchworks::WM_DOWNLOAD_CALL, 0,
                            [](CFileDownloader& e) -> LRESULT { return e.FindSdkLibrary() ? 1 : 0; }, 0) == 1;
    });
}

void CFileDownloadManager::PrepareDownloadLib(FileDownloadEvent* pEvent)
{
    Guarded(L"PrepareDownloadLib", 0, [&] {
        CFileDownloader* engine = Engine(L"PrepareDownloadLib");
        if (engine)
            engine->Call(fetchworks::WM_DOWNLOAD_CALL, 0,
                         [pEvent](CFileDownloader& e) -> LRESULT {
                             e.FetchSdkArchive(pEvent);
                             return 0;
                         },
                         0);
        return 0;
    });
}

namespace
{
void SetLimit(const wchar_t* what, unsigned long limit, void (CFileDownloader::*setter)(unsigned long))
{
    Guarded(what, 0, [&] {
        CFileDownloader* engine = Engine(what);
        if (engine)
            engine->Call(fetchworks::WM_DOWNLOAD_CALL, 0,
                         [limit, setter](CFileDownloader& e) -> LRESULT {
                             (e.*setter)(limit);
                             return 0;
                         },
                         0);
        return 0;
    });
}
} // namespace

void CFileDownloadManager::SetDownloadSpeedLimit(unsigned long limit)
{
    SetLimit(L"SetDownloadSpeedLimit", limit, &CFileDownloader::SetDownloadSpeedLimit);
}

void CFileDownloadManager::SetUploadSpeedLimit(unsigned long limit)
{
    SetLimit(L"SetUploadSpeedLimit", limit, &CFileDownloader::SetUploadSpeedLimit);
}

void CFileDownloadManager::SetMaxTaskLimit(unsigned long limit)
{
    SetLimit(L"SetMaxTaskLimit", limit, &CFileDownloader::SetMaxTaskLimit);
}
