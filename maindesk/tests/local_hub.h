// The hub class in the test's own process (maindesk_core): one object with a
// recording event sink, and the process's test settings changed for one scope.
#pragma once

#include "maindesk/maindesk_core.h"
#include "maindesk/maindesk_settings.h"

#include "maindesk_test_util.h"

#include "platform/hubprobe/event_recorder.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/MessagePump.h"

#include <string>
#include <vector>

namespace maindesk_test
{

using Event = hubhost::SinkEvent;

// Records every Notify it receives and the thread it ran on.
class EventRecorder final : public hubhost::EventRecorder
{
public:
    EventRecorder() : hubhost::EventRecorder(DIID__IMaindeskCoreEvents) {}
};

// One hub object of this process with a recording sink, released at the end of
// the scope.
class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CMaindeskCore>::CreateInstance(&hub);
        if (!hub) return;
        hub->AddRef();
        CComQIPtr<IConnectionPointContainer> container(static_cast<IMaindeskCore*>(hub));
        if (container && SUCCEEDED(container->FindConnectionPoint(DIID__IMaindeskCoreEvents, &m_point)))
            m_point->Advise(&sink, &m_cookie);
    }
    ~LocalHub()
    {
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
        m_point.Release();
        if (hub) hub->Release();
    }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    HRESULT Call(const wchar_t* word, const VARIANT& param1 = hub::EmptyArg(), const VARIANT& param2 = hub::EmptyArg(),
                 VARIANT* result = nullptr)
    {
        return hub->call(CComBSTR(word), param1, param2, result);
    }

    HRESULT hr = E_FAIL;
    CComObject<CMaindeskCore>* hub = nullptr;
    EventRecorder sink;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

#if defined(DESKSHELL_HUB_TEST_HOOKS)
// This process's main hub test settings, changed for one scope and restored.
class ScopedTestSettings
{
public:
    ScopedTestSettings() : m_saved(maindesk::MaindeskTest()) {}
    ~ScopedTestSettings() { maindesk::MaindeskTest() = m_saved; }
    ScopedTestSettings(const ScopedTestSettings&) = delete;
    ScopedTestSettings& operator=(const ScopedTestSettings&) = delete;
    maindesk::MaindeskTestSettings* operator->() { return &maindesk::MaindeskTest(); }

private:
    maindesk::MaindeskTestSettings m_saved;
};

// A product tree whose Program\Deskshell.exe the in-process hub takes for its
// host program (test setting hostPath), with the given ZynConfig.ini.
class HubTree
{
public:
    explicit HubTree(const std::string& config = std::string())
    {
        if (!config.empty()) tree.Write(L"ZynConfig.ini", config);
        settings->hostPath = tree.Program() + L"Deskshell.exe";
    }

    std::wstring Config() const { return tree.Program() + L"ZynConfig.ini"; }
    // [Setting] key, "<none>" when missing.
    std::wstring Setting(const wchar_t* key) const
    {
        wchar_t value[64] = {};
        ::GetPrivateProfileStringW(L"Setting", key, L"<none>", value, 64, Config().c_str());
        return value;
    }
    // Writes (or with a null value deletes) a key of the tree's ZynConfig.ini.
    void WriteSetting(const wchar_t* section, const wchar_t* key, const wchar_t* value) const
    {
        ::WritePrivateProfileStringW(section, key, value, Config().c_str());
    }

    FixtureTree tree;
    ScopedTestSettings settings;
};
#endif

// Runs hubprobe from the binaries' folder with `args` while this thread pumps
// (the in-process hub answers another process's sent messages only then): its
// exit code, 0xFFFFFFFF when it did not start or end.
inline DWORD ProbeWhilePumping(const std::wstring* args, size_t count)
{
    testsupport::ChildProcess probe;
    if (!probe.Start(L"hubprobe.exe", args, count)) return 0xFFFFFFFF;
    testsupport::PumpUntil([&] { return !probe.Running(); }, 30000);
    return probe.Wait(0) ? probe.ExitCode() : 0xFFFFFFFF;
}

} // namespace maindesk_test
