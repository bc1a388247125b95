#include "guestdesk/vm_engine.h"

#include "common/ini.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "guestdesk/blue_vm.h"
#include "guestdesk/geny_vm.h"

#include <stdlib.h>

#include <utility>

using tesk::sim_class::typecrate;

namespace
{

log4cplus::Logger& Log()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CVmManager");
    return logger;
}

CVmManager::EngineFactory ProductEngines()
{
    CVmManager::EngineFactory factory;
    factory.makeGeny = [] { return std::unique_ptr<IVm>(new CGenyVm()); };
    factory.makeBlue = [] { return std::unique_ptr<IVm>(new CBlueVm()); };
    return factory;
}

} // namespace

namespace guestdesk
{

void GuardedRecord::Set(const typecrate& record)
{
    typecrate copy;
    copy.SetValue(record);
    std::lock_guard<std::mutex> lock(m_lock);
    m_record = std::move(copy);
}

typecrate GuardedRecord::Copy() const
{
    typecrate copy;
    std::lock_guard<std::mutex> lock(m_lock);
    copy.SetValue(m_record);
    return copy;
}

ATL::CStringW GuardedRecord::Text(const char* key) const
{
    ATL::CStringW text;
    std::lock_guard<std::mutex> lock(m_lock);
    m_record.GetMapItem(key).GetText(text);
    return text;
}

} // namespace guestdesk

CVmManager& CVmManager::GetInstance()
{
    // Never destroyed: engines and their threads outlive every hub.
    static CVmManager* const instance = new CVmManager();
    return *instance;
}

CVmManager::CVmManager() : m_factory(ProductEngines()) {}

CVmManager::CVmManager(EngineFactory factory, ATL::CStringW configPath)
    : m_factory(std::move(factory)), m_configPath(std::move(configPath))
{
}

CVmManager::~CVmManager() = default;

int CVmManager::ReadMgrType() const
{
    ATL::CStringW path;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        path = m_configPath;
    }
    if (path.IsEmpty()) path = GetModuleDir() + names::kConfigIniName;
    const ATL::CStringW value =
        common::ReadIniString(path, names::kSectionSelector, names::kKeyMgrType, L"0", names::kConfigValueChars);
    return _wtoi(value);
}

int CVmManager::init(std::shared_ptr<IVmCallBack> callback)
{
    LOG4CPLUS_INFO(Log(), L"Init");
    const int mgrType = ReadMgrType();
    IVm* geny = nullptr;
    IVm* blue = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const bool first = !m_genyVm && !m_blueVm;
        std::unique_ptr<IVm>& chosen = mgrType == names::kMgrTypeVirtualBox ? m_genyVm : m_blueVm;
        if (!chosen)
        {
            const auto& make = mgrType == names::kMgrTypeVirtualBox ? m_factory.makeGeny : m_factory.makeBlue;
            if (make) chosen = make();
            // Engines run threads of this library and outside libraries call
            // into it, so once one exists the library stays loaded.
            if (chosen && first) common::PinModule();
        }
        m_current = chosen.get();
        if (callback)
        {
            bool kept = false;
            for (const auto& c : m_callbacks) kept = kept || c == callback;
            if (!kept) m_callbacks.push_back(callback);
        }
        if (m_current) m_current->SetCallBack(callback.get());
        geny = m_genyVm.get();
        blue = m_blueVm.get();
    }
    // Outside the lock: an engine's Init may report at once, and a report may
    // wait for a hub's thread that is itself on its way into init.
    if (geny) geny->Init();
    if (blue) blue->Init();
    return 1;
}

IVm* CVmManager::Current() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_current;
}

template <class Op>
int CVmManager::Forward(Op op, typecrate& record) const
{
    IVm* engine = Current();
    if (!engine)
    {
        LOG4CPLUS_WARN(Log(), L"no engine is selected yet");
        return 0;
    }
    return (engine->*op)(record);
}

int CVmManager::closevm(typecrate& record)
{
    return Forward(&IVm::closevm, record);
}

int CVmManager::installapk(typecrate& record)
{
    return Forward(&IVm::installapk, record);
}

int CVmManager::uninstallapk(typecrate& record)
{
    return Forward(&IVm::uninstallapk, record);
}

int CVmManager::startapk(typecrate& record)
{
    return Forward(&IVm::startapk, record);
}

int CVmManager::checkapkInstalled(typecrate& record)
{
    return Forward(&IVm::checkapkInstalled, record);
}

int CVmManager::playgame(typecrate& record)
{
    return Forward(&IVm::playgame, record);
}

int CVmManager::SetResolution(typecrate& record)
{
    return Forward(&IVm::SetResolution, record);
}

void CVmManager::SetEngineFactoryForTest(EngineFactory factory)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_factory = std::move(factory);
}

void CVmManager::SetConfigPathForTest(const ATL::CStringW& configPath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_configPath = configPath;
}

IVm* CVmManager::CurrentEngine() const
{
    return Current();
}

IVm* CVmManager::GenyEngine() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_genyVm.get();
}

IVm* CVmManager::BlueEngine() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blueVm.get();
}
