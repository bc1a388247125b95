#include "guestctl/program_path.h"

#include "common/module_path.h"

namespace guestctl
{
namespace
{
struct Override
{
    bool set = false;
    ATL::CStringW path;
};

Override& TestPath()
{
    static Override path;
    return path;
}
} // namespace

ATL::CStringW ProgramPath()
{
    if (TestPath().set) return TestPath().path;
    return common::GetModulePath(nullptr);
}

void SetProgramPathForTest(const wchar_t* path)
{
    TestPath().set = path != nullptr;
    TestPath().path = path ? path : L"";
}

} // namespace guestctl
