#include "maindesk/guest_prop.h"

#include "common/module_path.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/requests.pb.h"

#include <atlconv.h>

#include <climits>
#include <memory>
#include <new>
#include <string>

namespace maindesk
{
namespace
{
constexpr DWORD kSectionBytes = 32767;

DECLARE_CLASS_LOGGER(GuestProp)

void SetString(VmData::Value* value, const char* text)
{
    value->set_type(VmData::Value::String);
    value->set_stringvalue(text ? text : "");
}

// `ansi` (of the ANSI code page) as UTF-8.
std::string AnsiToUtf8(const char* ansi)
{
    const int length = static_cast<int>(::strnlen(ansi, kSectionBytes));
    if (length == 0) return std::string();
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, ansi, length, nullptr, 0);
    if (wide <= 0) return std::string();
    std::wstring text(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi, length, text.data(), wide);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

// The first "=" of `entry`, stepping over whole characters of the ANSI code
// page (a trail byte is never taken for it); null when there is none.
char* FindEquals(char* entry)
{
    for (char* p = entry; *p; p = ::CharNextExA(CP_ACP, p, 0))
        if (*p == '=') return p;
    return nullptr;
}
} // namespace

void SetGuestProp(const char* name, const char* value)
{
    try
    {
        VmData::Request request;
        request.set_type(VmData::Request::SetParam);
        VmData::Parameter* parameter = request.mutable_parameter();
        parameter->set_type(VmData::Parameter::Prop);
        SetString(parameter->mutable_value(), name);
        SetString(parameter->mutable_valueext(), value);
        if (!VmDataClient::Instance().post(&request, nullptr, true))
            LOG_DEBUG(L"property " << common::LogSafe(std::wstring(ATL::CA2W(name ? name : "", CP_ACP)))
                                   << L" not sent: the guest agent client is not started");
    }
    catch (...)
    {
        LOG_ERROR(L"SetGuestProp: out of memory");
    }
}

int CVmInfoMgr::LoadPropPath()
{
    ATL::CStringW relative = L"..\\";
    relative += names::kAndroidPropIni;
    m_propPath = common::CombinePath(HostProgramPath(), relative);
    return 1;
}

void CVmInfoMgr::PushAndroidProps()
{
    LoadPropPath();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSectionBytes]);
    if (!buffer) return;
    const ATL::CW2A path(m_propPath, CP_THREAD_ACP);
    const DWORD length = ::GetPrivateProfileSectionA("prop", buffer.get(), kSectionBytes, path);
    if (length == 0) return;
    // Entries, each ending in NUL, then one more NUL.
    for (char* entry = buffer.get(); entry < buffer.get() + length && *entry; entry += ::strlen(entry) + 1)
    {
        char* equals = FindEquals(entry);
        if (!equals) continue;
        *equals = '\0';
        SetGuestProp(entry, AnsiToUtf8(equals + 1).c_str());
        *equals = '=';
    }
}

} // namespace maindesk
