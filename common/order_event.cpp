#include "common/order_event.h"

#include "common/format.h"
#include "common/logging.h"
#include "common/named_object_security.h"
#include "common/shared_names.h"

#include <map>
#include <mutex>
#include <string>

namespace common
{
namespace
{
struct OrderEventLog
{
    DECLARE_CLASS_LOGGER(OrderEvent)
};

std::mutex& PrefixLock()
{
    static std::mutex lock;
    return lock;
}

std::wstring& Prefix()
{
    static std::wstring prefix = names::kOrderEventPrefix;
    return prefix;
}

// The events this process has set, by name. Never destroyed: the handles are
// meant to live until the process ends, even when this module unloads earlier.
struct KeptEvents
{
    std::mutex lock;
    std::map<std::wstring, HANDLE> handles;
};

KeptEvents& Kept()
{
    static KeptEvents* kept = new KeptEvents;
    return *kept;
}
} // namespace

void SetOrderEventPrefix(const wchar_t* prefix)
{
    std::lock_guard<std::mutex> guard(PrefixLock());
    Prefix() = prefix ? prefix : L"";
}

ATL::CStringW OrderEventName(int id)
{
    std::wstring prefix;
    {
        std::lock_guard<std::mutex> guard(PrefixLock());
        prefix = Prefix();
    }
    return FormatW(L"%s%d", prefix.c_str(), id);
}

OrderWaitResult WaitOrderEventEx(int id, DWORD timeoutMs)
{
    const ATL::CStringW name = OrderEventName(id);
    unique_handle event = OpenOrCreateSharedEvent(name, true, false);
    if (!event)
    {
        const DWORD error = ::GetLastError();
        LOG4CPLUS_WARN(OrderEventLog::_Logger(),
                       L"order event " << name.GetString() << L" cannot be opened (error " << error << L")");
        return OrderWaitResult::Failed;
    }
    switch (::WaitForSingleObject(event.get(), timeoutMs))
    {
    case WAIT_OBJECT_0:
        return OrderWaitResult::Signalled;
    case WAIT_TIMEOUT:
        return OrderWaitResult::TimedOut;
    default:
        return OrderWaitResult::Failed;
    }
}

} // namespace common

int SetOrderEvent(int id)
{
    using namespace common;
    const ATL::CStringW name = OrderEventName(id);
    KeptEvents& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    auto found = kept.handles.find(name.str());
    if (found != kept.handles.end())
    {
        ::SetEvent(found->second);
        return 1;
    }
    unique_handle event = OpenOrCreateSharedEvent(name, true, true);
    if (!event)
    {
        const DWORD error = ::GetLastError();
        LOG4CPLUS_WARN(OrderEventLog::_Logger(),
                       L"order event " << name.GetString() << L" cannot be set (error " << error << L")");
        return 1;
    }
    ::SetEvent(event.get());
    kept.handles.emplace(name.str(), event.release());
    return 1;
}

int WaitOrderEvent(int id, DWORD timeoutMs)
{
    common::WaitOrderEventEx(id, timeoutMs);
    return 1;
}
