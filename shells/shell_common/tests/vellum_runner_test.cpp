// The shells' engine runner: the order of the engine's slots against a
// recording engine, and a whole run in the stand-in beside the program.
#include "shells/shell_common/vellum_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/com_init.h"
#include "common/shared_names.h"
#include "common/tests/test_util.h"

namespace
{

// Records every slot called (with the texts it got); slot 7 answers as told.
class RecordingEngine final : public shells::IVellumEngine
{
public:
    RecordingEngine(std::vector<std::wstring>& calls, HRESULT initialise) : m_calls(calls), m_initialise(initialise) {}

    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        m_calls.push_back(L"0");
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        m_calls.push_back(L"1");
        return ++m_refs;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        m_calls.push_back(L"2");
        return --m_refs; // the test owns the object
    }
#define RECORDING_SLOT(n)                  \
    STDMETHOD(Slot##n)() override          \
    {                                      \
        m_calls.push_back(L"" #n);         \
        return S_OK;                       \
    }
    RECORDING_SLOT(3) RECORDING_SLOT(4) RECORDING_SLOT(5) RECORDING_SLOT(6) RECORDING_SLOT(8) RECORDING_SLOT(9)
    RECORDING_SLOT(11) RECORDING_SLOT(12) RECORDING_SLOT(13) RECORDING_SLOT(14) RECORDING_SLOT(15)
    RECORDING_SLOT(16) RECORDING_SLOT(17) RECORDING_SLOT(18) RECORDING_SLOT(19) RECORDING_SLOT(20)
    RECORDING_SLOT(21) RECORDING_SLOT(22) RECORDING_SLOT(23) RECORDING_SLOT(24) RECORDING_SLOT(25)
    RECORDING_SLOT(26) RECORDING_SLOT(27) RECORDING_SLOT(29) RECORDING_SLOT(30) RECORDING_SLOT(31)
#undef RECORDING_SLOT
    STDMETHOD(Initialize)() override
    {
        m_calls.push_back(L"7");
        return m_initialise;
    }
    STDMETHOD(OpenSkinPackage)(const wchar_t* package, const wchar_t* layout) override
    {
        m_calls.push_back(L"10 " + std::wstring(package) + L" " + layout);
        return E_FAIL; // ignored by the runner
    }
    STDMETHOD(Run)(int* result) override
    {
        m_calls.push_back(L"28");
        *result = 5;
        return E_FAIL; // ignored by the runner
    }
    STDMETHOD(SetBaseFolder)(const wchar_t* folder) override
    {
        m_calls.push_back(L"32 " + std::wstring(folder));
        return E_FAIL; // ignored by the runner
    }

    ULONG m_refs = 1;

private:
    std::vector<std::wstring>& m_calls;
    HRESULT m_initialise;
};

} // namespace

TEST(VellumRunner, CallsTheSlotsInOrderAndOnlyReleasesAfterAFailedInitialise)
{
    const struct
    {
        const char* what;
        HRESULT initialise;
        const wchar_t* baseFolder;
        bool ran;
        std::vector<std::wstring> calls;
    } cases[] = {
        {"no base folder", S_OK, nullptr, true, {L"7", L"10 C:\\P\\a.vlp a.xml", L"28", L"2"}},
        {"with a base folder", S_FALSE, L"C:\\P\\Program\\", true,
         {L"7", L"32 C:\\P\\Program\\", L"10 C:\\P\\a.vlp a.xml", L"28", L"2"}},
        {"initialise fails", E_FAIL, L"C:\\P\\Program\\", false, {L"7", L"2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> calls;
        RecordingEngine engine(calls, c.initialise);
        ATL::CComPtr<shells::IVellumEngine> handed;
        handed.Attach(&engine); // the caller's reference, taken over by the runner
        EXPECT_EQ(shells::RunVellumSkin(std::move(handed), L"C:\\P\\a.vlp", L"a.xml", c.baseFolder), c.ran);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(engine.m_refs, 0u);
    }
}

// The engine beside the test program (the binaries' folder holds Vellum.dll),
// as a shell starts it.
TEST(VellumRunner, RunsTheSkinInTheEngineBesideTheProgram)
{
    common::ScopedComInit apartment;
    testutil::TempFolder temp;
    const std::wstring log = temp / L"transcript.txt";
    ::SetEnvironmentVariableW(L"VELLUM_LOG", log.c_str());
    const std::wstring package = testutil::ProgramFolder() + L"vellum_skins\\basic.vlp";
    const bool ran = shells::RunVellumSkin(package.c_str(), L"basic.xml");
    ::SetEnvironmentVariableW(L"VELLUM_LOG", nullptr);
    EXPECT_TRUE(ran);
    const std::string transcript = testutil::ReadFile(log);
    EXPECT_NE(transcript.find("log first second\r\nend quit 0\r\n"), std::string::npos) << transcript;
}
