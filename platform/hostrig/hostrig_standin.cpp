// The Hostrig.dll stand-in (see hostrig_standin.h): the manager and machine
// objects, the scenario, the journal and the thread that sends guest messages.
#include "platform/hostrig/hostrig_standin.h"

#include "guestdesk/hostrig_abi.h"
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"

#include <atlbase.h>
#include <atlcom.h>

#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace
{

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

std::wstring ScenarioPath()
{
    const std::wstring named = Variable(hostrig_standin::kScenarioVariable);
    return named.empty() ? standins::BesideSelf(L".scenario.json", ATL::AtlGetThisModule()) : named;
}

std::wstring JournalPath()
{
    const std::wstring named = Variable(hostrig_standin::kJournalVariable);
    return named.empty() ? standins::BesideSelf(L".journal.jsonl", ATL::AtlGetThisModule()) : named;
}

HRESULT HresultOf(const Json::Value& value)
{
    if (value.isIntegral()) return static_cast<HRESULT>(value.asInt64());
    if (value.isString()) return static_cast<HRESULT>(std::wcstoul(vboxcom::WideOf(value).c_str(), nullptr, 0));
    return S_OK;
}

std::wstring FileTitle(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

std::wstring Wide(BSTR text)
{
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

struct Scenario
{
    LONG vmCount = 1;
    Json::Value hresults = Json::Value(Json::objectValue);
    bool noVmInterface = false;
    bool noConnectionPoint = false;
    std::wstring processPath = L"C:\\Hostrig\\HostrigPlayer.exe";
    int androidReadyMs = 100;
    std::set<std::wstring> installed;
    std::string query = "answer";
    std::wstring installReports;
    std::string run = "ok";
    std::string uninstall = "ok";
    bool synchronous = false;

    static Scenario Read()
    {
        Scenario s;
        const Json::Value file = standins::ReadScenario(ScenarioPath());
        int count = 1;
        if (vboxcom::ReadInt(file, "vmCount", count)) s.vmCount = count;
        if (file["hresults"].isObject()) s.hresults = file["hresults"];
        vboxcom::ReadBool(file, "noVmInterface", s.noVmInterface);
        vboxcom::ReadBool(file, "noConnectionPoint", s.noConnectionPoint);
        vboxcom::ReadWide(file, "processPath", s.processPath);
        vboxcom::ReadInt(file, "androidReadyMs", s.androidReadyMs);
        if (file["installed"].isArray())
            for (const Json::Value& p : file["installed"]) s.installed.insert(vboxcom::WideOf(p));
        if (file["query"].isString()) s.query = file["query"].asString();
        vboxcom::ReadWide(file, "installReports", s.installReports);
        if (file["run"].isString()) s.run = file["run"].asString();
        if (file["uninstall"].isString()) s.uninstall = file["uninstall"].asString();
        vboxcom::ReadBool(file, "synchronous", s.synchronous);
        return s;
    }

    HRESULT Result(const char* member) const
    {
        return hresults.isMember(member) ? HresultOf(hresults[member]) : S_OK;
    }
};

class CMachine;

// One guest message waiting to go out.
struct Message
{
    std::chrono::steady_clock::time_point due;
    unsigned long long sequence = 0;
    ATL::CComBSTR name;
    ATL::CComVariant param1;
    ATL::CComVariant param2;
};

// Process-wide: the scenario, the installed set, the machine and the sender.
// Never destroyed, so the sender thread never outlives it.
class World
{
public:
    static World& Get()
    {
        static World* const world = new World();
        return *world;
    }

    void Load()
    {
        Scenario s = Scenario::Read();
        std::lock_guard<std::mutex> lock(m_lock);
        m_installed = s.installed;
        m_scenario = std::move(s);
    }
    Scenario Current()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_scenario;
    }
    bool IsInstalled(const std::wstring& package)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_installed.count(package) != 0;
    }
    void SetInstalled(const std::wstring& package, bool installed)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (installed)
            m_installed.insert(package);
        else
            m_installed.erase(package);
    }

    // The machine of index 0, made on first use.
    ATL::CComPtr<IDispatch> Machine();
    ATL::CComPtr<CMachine> MachineObject();

    void Journal(Json::Value line)
    {
        line["thread"] = static_cast<Json::UInt>(::GetCurrentThreadId());
        standins::AppendRecord(JournalPath(), std::move(line));
    }

    // Sends a guest message `delayMs` from now: at once on this thread when
    // the scenario is synchronous, else from the sender thread.
    void Send(const wchar_t* name, const VARIANT& param1, const VARIANT& param2, int delayMs = 0);
    void Send(const wchar_t* name, const wchar_t* param1, int delayMs = 0)
    {
        Send(name, ATL::CComVariant(param1), ATL::CComVariant(L""), delayMs);
    }

    bool WaitIdle(DWORD ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_idle.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_queue.empty() && !m_sending; });
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.clear();
        m_scenario = Scenario();
        m_installed.clear();
        m_idle.notify_all();
    }

private:
    World() = default;
    void Deliver(const Message& message);
    void SenderLoop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    Scenario m_scenario;
    std::set<std::wstring> m_installed;
    std::deque<Message> m_queue; // by due time, then sequence
    unsigned long long m_sequence = 0;
    bool m_sending = false;
    bool m_senderStarted = false;
    ATL::CComPtr<IDispatch> m_machine;
};

Json::Value Call(const char* member, HRESULT hr, Json::Value args = Json::Value(Json::arrayValue))
{
    Json::Value line(Json::objectValue);
    line["call"] = member;
    line["args"] = std::move(args);
    line["hr"] = vboxcom::HresultText(hr);
    return line;
}

Json::Value Args(std::initializer_list<Json::Value> items)
{
    Json::Value args(Json::arrayValue);
    for (const Json::Value& item : items) args.append(item);
    return args;
}

// IDispatch without type information: the engine calls the vtables.
#define HOSTRIG_NO_DISPATCH                                                                                    \
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }                                         \
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                            \
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }           \
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override          \
    {                                                                                                          \
        return E_NOTIMPL;                                                                                      \
    }

// The machine's one connection point, which journals each connection.
class EventPoint final : public ATL::CComConnectionPointBase
{
public:
    EventPoint(IUnknown* (*owner)(void*), IConnectionPointContainer* (*container)(void*), void* self)
        : CComConnectionPointBase(owner, container, self, &hostrig::kEventsId)
    {
    }
    STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override
    {
        HRESULT hr = World::Get().Current().Result("Advise");
        if (SUCCEEDED(hr)) hr = CComConnectionPointBase::Advise(sink, cookie);
        Json::Value line = Call("Advise", hr);
        line["cookie"] = static_cast<Json::UInt>(SUCCEEDED(hr) && cookie ? *cookie : 0);
        World::Get().Journal(std::move(line));
        return hr;
    }
    STDMETHOD(Unadvise)(DWORD cookie) override
    {
        const HRESULT hr = CComConnectionPointBase::Unadvise(cookie);
        Json::Value line = Call("Unadvise", hr);
        line["cookie"] = static_cast<Json::UInt>(cookie);
        World::Get().Journal(std::move(line));
        return hr;
    }
};

class ATL_NO_VTABLE CMachine : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                               public IVBoxVm,
                               public IConnectionPointContainer
{
public:
    CMachine() : m_point(&Owner, &Container, this) {}

    BEGIN_COM_MAP(CMachine)
        COM_INTERFACE_ENTRY(IVBoxVm)
        COM_INTERFACE_ENTRY2(IDispatch, IVBoxVm)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    HOSTRIG_NO_DISPATCH

    STDMETHOD(SetGuestProperty)(BSTR name, BSTR value) override
    {
        return Journaled("SetGuestProperty", Args({vboxcom::WideValue(Wide(name)), vboxcom::WideValue(Wide(value))}));
    }
    STDMETHOD(get_ProcessPath)(BSTR* path) override
    {
        if (!path) return E_POINTER;
        *path = nullptr;
        const Scenario s = World::Get().Current();
        const HRESULT hr = Journaled("get_ProcessPath", Json::Value(Json::arrayValue));
        if (SUCCEEDED(hr)) *path = ::SysAllocString(s.processPath.c_str());
        return hr;
    }
    STDMETHOD(Start)(VARIANT_BOOL flag) override
    {
        const HRESULT hr = Journaled("Start", Args({Json::Value(flag != VARIANT_FALSE)}));
        const Scenario s = World::Get().Current();
        if (SUCCEEDED(hr) && s.androidReadyMs >= 0) World::Get().Send(L"ANDROIDREADY", L"", s.androidReadyMs);
        return hr;
    }
    STDMETHOD(Close)(VARIANT_BOOL flag) override
    {
        return Journaled("Close", Args({Json::Value(flag != VARIANT_FALSE)}));
    }
    STDMETHOD(InstallApk)(BSTR apkPath) override
    {
        const HRESULT hr = Journaled("InstallApk", Args({vboxcom::WideValue(Wide(apkPath))}));
        if (FAILED(hr)) return hr;
        const Scenario s = World::Get().Current();
        const std::wstring package = s.installReports.empty() ? FileTitle(Wide(apkPath)) : s.installReports;
        World::Get().SetInstalled(package, true);
        World::Get().Send(L"INSTLL_RESULT", package.c_str());
        return hr;
    }
    STDMETHOD(UninstallApk)(BSTR package) override
    {
        const HRESULT hr = Journaled("UninstallApk", Args({vboxcom::WideValue(Wide(package))}));
        if (FAILED(hr)) return hr;
        const std::string answer = World::Get().Current().uninstall;
        if (answer == "ok")
        {
            World::Get().SetInstalled(Wide(package), false);
            World::Get().Send(L"UNINSTALL_RESULT", L"ok");
        }
        else if (answer == "fail")
        {
            World::Get().Send(L"UNINSTALL_RESULT", L"fail");
        }
        return hr;
    }
    STDMETHOD(IsApkInstalled)(BSTR package, VARIANT_BOOL* installed) override
    {
        const HRESULT hr = Journaled("IsApkInstalled", Args({vboxcom::WideValue(Wide(package))}));
        if (FAILED(hr)) return hr;
        const bool has = World::Get().IsInstalled(Wide(package));
        if (installed) *installed = has ? VARIANT_TRUE : VARIANT_FALSE;
        if (World::Get().Current().query == "answer")
            World::Get().Send(has ? L"HASAPK" : L"NOAPK", Wide(package).c_str());
        return hr;
    }
    STDMETHOD(StartApk)(BSTR package) override
    {
        const HRESULT hr = Journaled("StartApk", Args({vboxcom::WideValue(Wide(package))}));
        if (FAILED(hr)) return hr;
        const std::string answer = World::Get().Current().run;
        if (answer == "ok")
        {
            World::Get().Send(L"RUN_RESULT", L"ok");
            World::Get().Send(L"RUNAPP", Wide(package).c_str());
        }
        else if (answer == "fail")
        {
            World::Get().Send(L"RUN_RESULT", L"fail");
        }
        return hr;
    }
    STDMETHOD(SetResolution)(LONG width, LONG height) override
    {
        return Journaled("SetResolution", Args({Json::Value(static_cast<Json::Int>(width)),
                                                Json::Value(static_cast<Json::Int>(height))}));
    }

    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) override
    {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** point) override
    {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (World::Get().Current().noConnectionPoint || !InlineIsEqualGUID(riid, hostrig::kEventsId))
            return CONNECT_E_NOCONNECTION;
        m_point.AddRef();
        *point = &m_point;
        return S_OK;
    }

    // To every connected sink, on the calling thread.
    void Fire(BSTR name, const VARIANT& param1, const VARIANT& param2)
    {
        ATL::CComVariant args[3];
        args[0] = name;
        if (FAILED(args[1].Copy(&param1)) || FAILED(args[2].Copy(&param2))) return;
        m_point.FireDispatch(hostrig::kNotifyDispid, args, 3);
    }

private:
    static IUnknown* Owner(void* self) { return static_cast<CMachine*>(self)->_GetRawUnknown(); }
    static IConnectionPointContainer* Container(void* self)
    {
        return static_cast<IConnectionPointContainer*>(static_cast<CMachine*>(self));
    }
    HRESULT Journaled(const char* member, Json::Value args)
    {
        const HRESULT hr = World::Get().Current().Result(member);
        World::Get().Journal(Call(member, hr, std::move(args)));
        return hr;
    }

    EventPoint m_point;
};

// What GetVmByIndex answers when the scenario says the machine has no IVBoxVm.
class ATL_NO_VTABLE CPlainObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDispatch
{
public:
    BEGIN_COM_MAP(CPlainObject)
        COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    HOSTRIG_NO_DISPATCH
};

class ATL_NO_VTABLE CManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                               public ATL::CComCoClass<CManager, &hostrig::kManagerClassId>,
                               public IHostrig
{
public:
    DECLARE_NO_REGISTRY()

    BEGIN_COM_MAP(CManager)
        COM_INTERFACE_ENTRY(IHostrig)
        COM_INTERFACE_ENTRY2(IDispatch, IHostrig)
    END_COM_MAP()

    HOSTRIG_NO_DISPATCH

    STDMETHOD(get_vmCount)(LONG* count) override
    {
        if (!count) return E_POINTER;
        const Scenario s = World::Get().Current();
        const HRESULT hr = s.Result("get_vmCount");
        World::Get().Journal(Call("get_vmCount", hr));
        if (SUCCEEDED(hr)) *count = s.vmCount;
        return hr;
    }
    STDMETHOD(Init)() override
    {
        World::Get().Load();
        const HRESULT hr = World::Get().Current().Result("Init");
        World::Get().Journal(Call("Init", hr));
        return hr;
    }
    STDMETHOD(GetVmByIndex)(LONG index, IDispatch** vm) override
    {
        if (!vm) return E_POINTER;
        *vm = nullptr;
        const Scenario s = World::Get().Current();
        HRESULT hr = s.Result("GetVmByIndex");
        if (SUCCEEDED(hr) && (index < 0 || index >= s.vmCount)) hr = E_INVALIDARG;
        World::Get().Journal(Call("GetVmByIndex", hr, Args({Json::Value(static_cast<Json::Int>(index))})));
        if (FAILED(hr)) return hr;
        if (s.noVmInterface)
        {
            ATL::CComObject<CPlainObject>* plain = nullptr;
            hr = ATL::CComObject<CPlainObject>::CreateInstance(&plain);
            if (FAILED(hr)) return hr;
            return plain->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(vm));
        }
        ATL::CComPtr<IDispatch> machine = World::Get().Machine();
        if (!machine) return E_OUTOFMEMORY;
        *vm = machine.Detach();
        return S_OK;
    }
};

ATL::CComPtr<IDispatch> World::Machine()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_machine)
    {
        ATL::CComObject<CMachine>* machine = nullptr;
        if (SUCCEEDED(ATL::CComObject<CMachine>::CreateInstance(&machine)))
            machine->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_machine));
    }
    return m_machine;
}

ATL::CComPtr<CMachine> World::MachineObject()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_machine) return nullptr;
    // m_machine is CMachine's IDispatch, which is its IVBoxVm.
    return static_cast<CMachine*>(static_cast<IVBoxVm*>(m_machine.p));
}

void World::Deliver(const Message& message)
{
    Json::Value line(Json::objectValue);
    line["send"] = vboxcom::WideValue(Wide(message.name));
    if (message.param1.vt == VT_BSTR)
        line["param1"] = vboxcom::WideValue(Wide(message.param1.bstrVal));
    else
        line["vt"] = static_cast<Json::UInt>(message.param1.vt);
    Journal(std::move(line));
    if (ATL::CComPtr<CMachine> machine = MachineObject()) machine->Fire(message.name, message.param1, message.param2);
}

void World::Send(const wchar_t* name, const VARIANT& param1, const VARIANT& param2, int delayMs)
{
    Message message;
    message.name = name;
    message.param1 = param1;
    message.param2 = param2;
    if (Current().synchronous)
    {
        if (delayMs > 0) ::Sleep(static_cast<DWORD>(delayMs));
        Deliver(message);
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    message.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
    message.sequence = ++m_sequence;
    auto at = m_queue.end();
    while (at != m_queue.begin() && (at - 1)->due > message.due) --at;
    m_queue.insert(at, std::move(message));
    if (!m_senderStarted)
    {
        // Never joined: the world outlives the process's end.
        std::thread([this] { SenderLoop(); }).detach();
        m_senderStarted = true;
    }
    m_wake.notify_all();
}

void World::SenderLoop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        if (m_queue.empty())
        {
            m_wake.wait(lock);
            continue;
        }
        const auto due = m_queue.front().due;
        if (std::chrono::steady_clock::now() < due)
        {
            m_wake.wait_until(lock, due);
            continue;
        }
        Message message = std::move(m_queue.front());
        m_queue.pop_front();
        m_sending = true;
        lock.unlock();
        Deliver(message);
        lock.lock();
        m_sending = false;
        m_idle.notify_all();
    }
}

} // namespace

OBJECT_ENTRY_AUTO(hostrig::kManagerClassId, CManager)

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
    return TRUE;
}

STDAPI DllCanUnloadNow(void)
{
    return ATL::AtlDllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ATL::AtlDllGetClassObject(rclsid, riid, ppv);
}

extern "C" BOOL HostrigStandin_Fire(const wchar_t* name, const VARIANT* param1, const VARIANT* param2)
{
    if (!name || !World::Get().MachineObject()) return FALSE;
    const ATL::CComVariant empty(L"");
    World::Get().Send(name, param1 ? *param1 : static_cast<const VARIANT&>(empty),
                      param2 ? *param2 : static_cast<const VARIANT&>(empty));
    return TRUE;
}

extern "C" BOOL HostrigStandin_WaitIdle(DWORD ms)
{
    return World::Get().WaitIdle(ms) ? TRUE : FALSE;
}

extern "C" void HostrigStandin_Reset()
{
    World::Get().Reset();
}
