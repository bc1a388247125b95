// A bus peer of the update hub's tests: buspeer.exe registered for every
// update code, with its log and an order log shared with the test's other
// peers.
#pragma once

#include "refreshdesk_test_util.h"

#include "common/shared_names.h"
#include "common/tests/bus_test_util.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Polling.h"

#include <cwchar>
#include <string>
#include <vector>

namespace refreshdesk_test
{

// A bus peer of the test (buspeer.exe) that records every update code it gets,
// in its own log and in an order log that the test's peers share.
class Peer
{
public:
    Peer(const std::wstring& name, const std::wstring& bus, const std::wstring& orderLog,
         const std::wstring& holdMutex = std::wstring(), DWORD lifetimeMs = 90000)
        : m_log(bustest::TempPath(bustest::UniqueName(name.c_str()) + L".log"))
    {
        bustest::NamedEvent ready(L"ready");
        std::vector<std::wstring> args = {L"--name", name, L"--bus", bus, L"--log", m_log, L"--order-log", orderLog,
                                          L"--ready", ready.name(), L"--lifetime", std::to_wstring(lifetimeMs)};
        for (int code = names::kUpdateCodeFirst; code <= names::kUpdateCodeLast; ++code)
        {
            args.push_back(L"--register");
            args.push_back(std::to_wstring(code) + L":3");
        }
        if (!holdMutex.empty())
        {
            args.push_back(L"--hold-mutex");
            args.push_back(holdMutex);
        }
        started = m_process.Start(Built(L"buspeer.exe"), args.data(), args.size()) && ready.Wait(20000);
    }

    // The texts received with `code`, in order.
    std::vector<std::wstring> Texts(int code) const
    {
        std::vector<std::wstring> texts;
        const std::wstring prefix = L"recv " + Code(code) + L" 3 updatehub ";
        for (const std::wstring& line : bustest::ReadLines(m_log))
            if (line.compare(0, prefix.size(), prefix) == 0) texts.push_back(line.substr(prefix.size()));
        return texts;
    }
    bool WaitFor(int code, size_t count, DWORD timeoutMs) const
    {
        return testsupport::WaitUntil([&] { return Texts(code).size() >= count; }, timeoutMs);
    }
    void End() { m_process.Kill(); }

    static std::wstring Code(int code)
    {
        wchar_t text[16];
        ::swprintf(text, 16, L"0x%X", code);
        return text;
    }

    bool started = false;

private:
    std::wstring m_log;
    testsupport::ChildProcess m_process;
};

} // namespace refreshdesk_test
