#include "fetchworks/EngineSettings.h"

#include <type_traits>

namespace fetchworks
{

static_assert(std::is_trivially_destructible<EngineSettings>::value,
              "workers may read the settings while the process ends");

EngineSettings& Settings() noexcept
{
    static EngineSettings settings;
    return settings;
}

} // namespace fetchworks
