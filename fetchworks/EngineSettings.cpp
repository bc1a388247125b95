#include "fetchworks/EngineSettings.h"

#include <mutex>
#include <type_traits>

#include "common/handles.h"
#include "common/sha256.h"
#include "fetchworks/FetchworksBuildConfig.h"

namespace fetchworks
{
namespace
{
// The overridable texts; allocated once and never freed.
struct SdkTexts
{
    std::mutex lock;
    std::string archiveUrl = std::string("http://") + FETCHWORKS_DEPS_HOST + "/pcdeps/tp.zip";
    std::string archiveSha256 = FETCHWORKS_ARCHIVE_SHA256;
    std::vector<std::string> accepted = common::ParseSha256List(FETCHWORKS_ACCEPTED_SDK_SHA256);
};

SdkTexts& Texts()
{
    static SdkTexts* texts = new SdkTexts();
    return *texts;
}
} // namespace

static_assert(std::is_trivially_destructible<EngineSettings>::value,
              "workers may read the settings while the process ends");

EngineSettings& Settings() noexcept
{
    static EngineSettings settings;
    return settings;
}

uint64_t NowTicks() noexcept
{
    const uint64_t fixed = Settings().fixedTicks.load();
    return fixed ? fixed : ::GetTickCount64();
}

bool IsProcessElevated() noexcept
{
    const int given = Settings().elevation.load();
    if (given >= 0) return given != 0;
    common::unique_handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
    return elevation.TokenIsElevated != 0;
}

std::string SdkArchiveUrl()
{
    std::lock_guard<std::mutex> lock(Texts().lock);
    return Texts().archiveUrl;
}

std::string SdkArchiveSha256()
{
    std::lock_guard<std::mutex> lock(Texts().lock);
    return Texts().archiveSha256;
}

std::vector<std::string> AcceptedSdkSha256()
{
    std::lock_guard<std::mutex> lock(Texts().lock);
    return Texts().accepted;
}

void OverrideSdkArchiveUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(Texts().lock);
    Texts().archiveUrl = url;
}

void OverrideSdkArchiveSha256(const std::string& hex)
{
    std::lock_guard<std::mutex> lock(Texts().lock);
    Texts().archiveSha256 = hex;
}

void OverrideAcceptedSdkSha256(const std::vector<std::string>& list)
{
    std::lock_guard<std::mutex> lock(Texts().lock);
    Texts().accepted = list;
}

} // namespace fetchworks
