// Android system properties of the guest, set through the guest agent client:
// one at a time, or every entry of [prop] in AndroidProp.ini beside the host
// program.
#pragma once

#include <atlstr.h>

#include "common/logging.h"
#include "maindesk/vmdata_client.h"

namespace maindesk
{

// Queues a SetParam request for the property `name` = `value` (byte strings,
// sent as they are). Refused, and only logged, while the client is not started.
void SetGuestProp(const char* name, const char* value);

class CVmInfoMgr : public IVmDataCallback
{
public:
    DECLARE_CLASS_LOGGER(CVmInfoMgr)

    ~CVmInfoMgr() override = default;
    void OnReply(const google::protobuf::Message&, const VmData::Reply&) override {}

    // The host program's path combined with "..\AndroidProp.ini". Always 1.
    int LoadPropPath();
    // Sets every name=value entry of [prop] in the guest; an entry without "="
    // is passed over. Names go as they are, values as UTF-8.
    void PushAndroidProps();

    const ATL::CStringW& PropPath() const noexcept { return m_propPath; }

private:
    ATL::CStringW m_propPath;
};

} // namespace maindesk
