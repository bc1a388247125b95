// The run's transcript (VELLUM_LOG): one UTF-8 line per record, written through
// at once, control characters shown as '?'. Tests and the run command judge a
// run by it; the README lists its records.
#pragma once

#include <string>
#include <string_view>

#include "common/handles.h"

namespace vellum
{

class Transcript
{
public:
    // Creates `path` anew (readable by others while it is written); without a
    // path, lines go nowhere.
    HRESULT Open(const std::wstring& path);
    void Write(std::wstring_view line);

private:
    common::unique_hfile m_file;
};

// "0x%08lX" of an HRESULT, as the records write codes.
std::wstring HexCode(HRESULT hr);

} // namespace vellum
