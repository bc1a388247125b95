#include "common/verified_file.h"

#include <atlstr.h>

#include "common/logging.h"
#include "common/service_hosts.h"
#include "common/sha256.h"

namespace
{
struct VerifiedFileLog
{
    DECLARE_CLASS_LOGGER(VerifiedFile)
};

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `text` cut at every `separator`.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        parts.push_back(Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}
} // namespace

namespace common
{

VerifiedFile::VerifiedFile(const wchar_t* path, const std::vector<std::string>& accepted)
{
    const std::wstring shown = LogSafe(path ? path : L"(null)");
    unique_hfile file = path ? OpenForVerification(path) : unique_hfile();
    if (!file)
    {
        LOG4CPLUS_WARN(VerifiedFileLog::_Logger(), L"refused " << shown << L": cannot open it, error " << ::GetLastError());
        return;
    }
    if (!Sha256OfFile(file.get(), m_digest))
    {
        LOG4CPLUS_WARN(VerifiedFileLog::_Logger(), L"refused " << shown << L": cannot read it");
        return;
    }
    if (!Sha256Accepted(m_digest, accepted))
    {
        LOG4CPLUS_WARN(VerifiedFileLog::_Logger(),
                       L"refused " << shown << L": SHA-256 " << m_digest.c_str()
                                   << (accepted.empty() ? L" (no digest is accepted for it)" : L" is not accepted"));
        return;
    }
    m_file = std::move(file);
}

std::vector<std::string> RuntimeInstallerDigests(const wchar_t* name)
{
    std::vector<std::string> digests;
    if (!name || !*name) return digests;
    for (const std::string& entry : Split(RuntimeDigestTable(), ';'))
    {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const ATL::CStringW entryName(Trimmed(entry.substr(0, equals)).c_str());
        if (entryName.IsEmpty() || entryName.CompareNoCase(name) != 0) continue;
        for (const std::string& digest : Split(entry.substr(equals + 1), ','))
            if (IsSha256Hex(digest)) digests.push_back(digest);
    }
    return digests;
}

} // namespace common
