#include "guestctl/output.h"

#include <algorithm>
#include <utility>

namespace guestctl
{
namespace
{
constexpr UINT kOutputCodePage = 936;

OutputSink& TestSink()
{
    static OutputSink sink;
    return sink;
}

void WriteStandardOutput(const std::string& bytes)
{
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    size_t done = 0;
    while (done < bytes.size())
    {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 0x10000));
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}
} // namespace

void WriteOutput(const std::string& bytes)
{
    if (TestSink())
        TestSink()(bytes);
    else
        WriteStandardOutput(bytes);
}

std::string ToCodePage936(const wchar_t* text)
{
    std::string out;
    if (!text || !*text) return out;
    const int n = ::WideCharToMultiByte(kOutputCodePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return out;
    out.resize(static_cast<size_t>(n));
    ::WideCharToMultiByte(kOutputCodePage, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.pop_back(); // the terminator
    return out;
}

void SetOutputSinkForTest(OutputSink sink)
{
    TestSink() = std::move(sink);
}

} // namespace guestctl
