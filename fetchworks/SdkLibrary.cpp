#include "fetchworks/SdkLibrary.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "common/sha256.h"
#include "fetchworks/EngineSettings.h"

namespace fetchworks
{
namespace
{
int Length(const std::string& text)
{
    return static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
}

int ClampLimit(unsigned long limit)
{
    return limit > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(limit);
}

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return fn != nullptr;
}
} // namespace

SdkTaskInfo SdkTaskInfo::Parse(const unsigned char* record)
{
    SdkTaskInfo info;
    uint32_t nameLength = 0;
    std::memcpy(&info.status, record + sdk::kOffsetStatus, sizeof(info.status));
    std::memcpy(&info.total, record + sdk::kOffsetTotal, sizeof(info.total));
    std::memcpy(&info.speedBytes, record + sdk::kOffsetSpeedBytes, sizeof(info.speedBytes));
    std::memcpy(&info.done, record + sdk::kOffsetDone, sizeof(info.done));
    std::memcpy(&nameLength, record + sdk::kOffsetNameLength, sizeof(nameLength));
    // The record ends after 1,096 bytes, whatever length the SDK claims.
    info.name.assign(reinterpret_cast<const char*>(record + sdk::kOffsetName),
                     std::min<size_t>(nameLength, sdk::kMaxNameLength));
    return info;
}

bool CSdkLibrary::MayLoad(const std::wstring& path)
{
    if (!IsProcessElevated()) return true;
    common::unique_hfile file = common::OpenForVerification(path.c_str());
    std::string hex;
    if (!file || !common::Sha256OfFile(file.get(), hex))
    {
        LOG_WARN(L"cannot read " << path << L" to check it: " << ::GetLastError());
        return false;
    }
    if (common::Sha256Accepted(hex, AcceptedSdkSha256())) return true;
    LOG_WARN(L"not loaded in an elevated process: " << path << L" (SHA-256 " << hex.c_str()
                                                     << L" is not an accepted SDK library)");
    return false;
}

CSdkLibrary::LoadResult CSdkLibrary::Load(const std::wstring& folder)
{
    if (m_module) return kLoaded;
    const std::wstring path = folder + L"\\" + sdk::kLibraryNameW;
    // The checked file stays as it is until the loader has mapped it.
    common::unique_hfile held;
    if (IsProcessElevated())
    {
        held = common::OpenForVerification(path.c_str());
        std::string hex;
        if (!held || !common::Sha256OfFile(held.get(), hex) || !common::Sha256Accepted(hex, AcceptedSdkSha256()))
        {
            LOG_WARN(L"not loaded in an elevated process: " << path << L" (SHA-256 "
                                                             << (hex.empty() ? "unreadable" : hex.c_str())
                                                             << L" is not an accepted SDK library)");
            return kLoadFailed;
        }
    }
    m_module.reset(::LoadLibraryW(path.c_str()));
    held.reset();
    if (!m_module)
    {
        LOG_ERROR(L"cannot load " << path << L": " << ::GetLastError());
        return kLoadFailed;
    }

    HMODULE module = m_module.get();
    EntryPoints& fn = m_fn;
    bool complete = Resolve(module, "init", fn.init);
    complete &= Resolve(module, "uninit", fn.uninit);
    complete &= Resolve(module, "create_new_task", fn.createNewTask);
    complete &= Resolve(module, "delete_task", fn.deleteTask);
    complete &= Resolve(module, "start_task", fn.startTask);
    complete &= Resolve(module, "stop_task", fn.stopTask);
    complete &= Resolve(module, "query_task_info", fn.queryTaskInfo);
    complete &= Resolve(module, "get_failure_detail", fn.getFailureDetail);
    complete &= Resolve(module, "set_speed_limit", fn.setSpeedLimit);
    complete &= Resolve(module, "create_continued_task", fn.createContinuedTask);
    complete &= Resolve(module, "is_tempfile_exist", fn.isTempFileExist);
    Resolve(module, "cancel_speed_limit", fn.cancelSpeedLimit);
    Resolve(module, "set_upload_speed_limit", fn.setUploadSpeedLimit);
    if (!complete)
    {
        LOG_ERROR(path << L" lacks an entry point; freed");
        Forget();
        return kMissingEntry;
    }
    const int init = m_fn.init(0);
    if (init != 0)
    {
        LOG_ERROR(L"\"init\" of " << path << L" answered " << init << L"; freed");
        Forget();
        return kInitFailed;
    }
    LOG_INFO(L"download SDK loaded from " << path);
    return kLoaded;
}

void CSdkLibrary::Unload()
{
    if (!m_module) return;
    m_fn.uninit();
    Forget();
    LOG_INFO(L"download SDK unloaded");
}

void CSdkLibrary::Forget() noexcept
{
    m_module.reset();
    m_fn = EntryPoints();
}

int CSdkLibrary::CreateNewTask(const std::string& url, const std::string& folder, const std::string& name,
                               sdk::TaskHandle& handle)
{
    handle = 0;
    if (!m_module) return -1;
    return m_fn.createNewTask(url.c_str(), Length(url), "", 0, "", 0, folder.c_str(), Length(folder), name.c_str(),
                           Length(name), &handle);
}

int CSdkLibrary::CreateContinuedTask(const std::string& url, const std::string& folder, const std::string& name,
                                     sdk::TaskHandle& handle)
{
    handle = 0;
    if (!m_module) return -1;
    return m_fn.createContinuedTask(url.c_str(), Length(url), "", 0, "", 0, folder.c_str(), Length(folder),
                                 name.c_str(), Length(name), &handle);
}

int CSdkLibrary::StartTask(sdk::TaskHandle handle)
{
    return m_module && handle ? m_fn.startTask(handle) : -1;
}

void CSdkLibrary::StopTask(sdk::TaskHandle handle)
{
    if (m_module && handle) m_fn.stopTask(handle);
}

void CSdkLibrary::DeleteTask(sdk::TaskHandle handle)
{
    if (m_module && handle) m_fn.deleteTask(handle);
}

void CSdkLibrary::QueryTaskInfo(sdk::TaskHandle handle, SdkTaskInfo& info)
{
    // A field the SDK leaves unwritten reads as 0 (status 0: still running).
    std::vector<unsigned char> record(sdk::kTaskInfoSize, 0);
    if (m_module && handle) m_fn.queryTaskInfo(handle, record.data());
    info = SdkTaskInfo::Parse(record.data());
}

bool CSdkLibrary::TempFileExists(const std::string& fullPath)
{
    return m_module && m_fn.isTempFileExist(fullPath.c_str(), Length(fullPath)) != 0;
}

void CSdkLibrary::ApplyDownloadLimit(unsigned long limit)
{
    if (!m_module || !m_fn.setSpeedLimit || !m_fn.cancelSpeedLimit) return;
    if (limit == 0)
        m_fn.cancelSpeedLimit();
    else
        m_fn.setSpeedLimit(ClampLimit(limit));
}

void CSdkLibrary::ApplyUploadLimit(unsigned long limit)
{
    if (!m_module || !m_fn.setUploadSpeedLimit) return;
    const int value = limit == 0 ? -1 : ClampLimit(limit);
    m_fn.setUploadSpeedLimit(value, value);
}

} // namespace fetchworks
