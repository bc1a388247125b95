// A product tree for the virtualisation probe: Program\ with the detection
// tool's stand-in and its driver under sources\<arch>\, and ZynConfig.ini.
#pragma once

#include <windows.h>

#include <string>

#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/FixtureTree.h"

namespace vtprobe_test
{

class ProbeTree
{
public:
    // With the tool and its driver under sources\`arch`\ (none for an empty arch).
    explicit ProbeTree(const wchar_t* arch = L"amd64");
    ~ProbeTree();

    std::wstring Program() const { return m_tree.Program(); }
    std::wstring Tools(const wchar_t* arch = L"amd64") const;
    standins::ToolCopy Tool(const wchar_t* arch = L"amd64") const { return standins::ToolCopy::HavTool(Tools(arch)); }
    std::wstring Log() const { return Program() + L"detecthav.txt"; }
    std::wstring Config() const { return Program() + L"ZynConfig.ini"; }
    // The tool's scenario: its log line or flags, and the answer it reads
    // while it runs.
    void Scenario(Json::Value scenario, const wchar_t* arch = L"amd64") const;
    std::wstring Answer() const;
    void WriteAnswer(const wchar_t* value) const;
    // The compatibility layer value named by the tool's path; empty when none.
    std::wstring CompatLayer(const wchar_t* arch = L"amd64") const;
    void Copy(const std::wstring& from, const std::wstring& name = std::wstring()) const { m_tree.Copy(from, name); }

private:
    testsupport::FixtureTree m_tree{L"vtprobe"};
};

} // namespace vtprobe_test
