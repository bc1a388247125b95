// What lies between the guest machine hub and its engines: the engine
// interface IVm that each back end implements, the callback IVmCallBack through
// which a back end reports to the hub, the status words and record keys that
// travel over it, and the engine selector CVmManager, which picks the back end
// from [Selector] mgrtype and forwards the hub's engine calls to it.
//
// Engines live for the process: the selector owns them, never frees them and
// keeps every callback it was given, so the raw IVmCallBack pointer an engine
// holds stays valid after the hub that gave it is gone. A back end reports from
// any thread of its own and never waits for the hub's thread.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/typecrate_wrapper.h"

namespace guestdesk
{

// The status words of IVmCallBack::updateVm, item kStatusKey of the record.
// Compared exactly (case-sensitive); any other word is ignored.
namespace status
{
inline constexpr char kVmInitBegin[] = "Vm_Init_Begin";             // bringing up the guest machine
inline constexpr char kVmInitSuccess[] = "Vm_Init_Success";         // the guest machine is up
inline constexpr char kVmInitFailed[] = "Vm_Init_Failed";           // bringing it up failed
inline constexpr char kVmAndroidReady[] = "Vm_Android_Ready";       // Android in the guest is ready
inline constexpr char kApkInstallBegin[] = "Apk_Install_Begin";     // an APK install begins
inline constexpr char kApkInstallSuccess[] = "Apk_Install_Success"; // installed (or already was)
inline constexpr char kApkInstallFailed[] = "Apk_Install_Failed";
inline constexpr char kApkPlayBegin[] = "Apk_Play_Begin";           // the game is being started
inline constexpr char kApkPlaySuccess[] = "Apk_Play_Success";       // the game runs
inline constexpr char kApkPlayFailed[] = "Apk_Play_Failed";
inline constexpr char kApkUninstallBegin[] = "Apk_uninstall_Begin";
inline constexpr char kApkExited[] = "Apk_Exited";                  // the game left the foreground
} // namespace status

// Keys of the records: the game records the hub hands to an engine, and the
// status and data-package records an engine reports.
namespace record
{
inline constexpr char kAndroid[] = "Android";             // the text "Android"
inline constexpr char kForceInstall[] = "bForceInstall";  // the game's needInstall
inline constexpr char kPkgName[] = "pkg_name";
inline constexpr char kActivityName[] = "activity_name";
inline constexpr char kGameName[] = "game_name";
inline constexpr char kApkPathName[] = "apkPathName";     // the game's APK, or empty
inline constexpr char kDataPackage[] = "data_package";
inline constexpr char kX86[] = "x86";                     // INSTALLAPK only
inline constexpr char kShowWnd[] = "ShowWnd";             // STARTAPK only, the text "ShowWnd"
inline constexpr char kXPixel[] = "xpixel";               // SetResolution, VT_I4
inline constexpr char kYPixel[] = "ypixel";
inline constexpr char kStatusKey[] = "updateVmStatus";    // a status word above
} // namespace record

// The game record of an engine's current request, shared by the hub's thread
// and the engine's own: replaced by a deep copy, read as texts or as a copy
// of its own, never handed out.
class GuardedRecord
{
public:
    void Set(const tesk::sim_class::typecrate& record);
    tesk::sim_class::typecrate Copy() const;
    ATL::CStringW Text(const char* key) const;

private:
    mutable std::mutex m_lock;
    mutable tesk::sim_class::typecrate m_record;
};

} // namespace guestdesk

// How a back end reports to the hub; called on the back end's own threads.
// Each operation answers a new Typecrate value that holds the given record
// (VT_DISPATCH); the caller's wrapper releases it.
class IVmCallBack
{
public:
    // A status record: kStatusKey and kPkgName (or kApkPathName, whose file
    // title is then the package).
    virtual tesk::sim_class::typecrate updateVm(tesk::sim_class::typecrate& record) = 0;
    // A record with kDataPackage and kApkPathName: the data package to unpack
    // beside the game's APK.
    virtual tesk::sim_class::typecrate updateDataPackage(tesk::sim_class::typecrate& record) = 0;

    virtual ~IVmCallBack() = default;
};

// A guest-machine engine. No operation is pure: a back end overrides what it
// supports, and the defaults answer 1 (success) doing nothing. The game record
// is a Typecrate map that the caller releases when the call returns; an engine
// that needs it later keeps its own copy. Non-zero is success.
class IVm
{
public:
    virtual int Init() { return 1; }
    virtual int startvm(tesk::sim_class::typecrate&) { return 1; }
    virtual int closevm(tesk::sim_class::typecrate&) { return 1; }
    virtual int checkvm(tesk::sim_class::typecrate&) { return 1; }
    virtual int repairvm(tesk::sim_class::typecrate&) { return 1; }
    virtual int installapk(tesk::sim_class::typecrate&) { return 1; }
    virtual int uninstallapk(tesk::sim_class::typecrate&) { return 1; }
    virtual int startapk(tesk::sim_class::typecrate&) { return 1; }
    virtual int checkapkInstalled(tesk::sim_class::typecrate&) { return 1; }
    virtual int playgame(tesk::sim_class::typecrate&) { return 1; }
    // The callback is not owned; it stays valid for the process (see above).
    virtual void SetCallBack(IVmCallBack*) {}
    virtual int SetResolution(tesk::sim_class::typecrate&) { return 1; }

    virtual ~IVm() = default;
};

// The engine selector: one per process (GetInstance), never destroyed.
class CVmManager
{
public:
    // Makes the engines; tests hand in fakes.
    struct EngineFactory
    {
        std::function<std::unique_ptr<IVm>()> makeGeny; // mgrtype 0: the VirtualBox-based engine
        std::function<std::unique_ptr<IVm>()> makeBlue; // any other mgrtype: the BlueStacks-based engine
    };

    // The process's selector, made on the first call.
    static CVmManager& GetInstance();

    // A selector of its own, for tests: `factory` and the ZynConfig.ini that
    // holds mgrtype.
    CVmManager(EngineFactory factory, ATL::CStringW configPath);
    CVmManager(const CVmManager&) = delete;
    CVmManager& operator=(const CVmManager&) = delete;
    ~CVmManager();

    // Reads [Selector] mgrtype (default 0), makes the chosen engine when it does
    // not exist yet, makes it the current one and gives it `callback` (kept for
    // the process), then runs Init on the VirtualBox-based engine and on the
    // BlueStacks-based one, each when it exists. Answers 1. The first engine
    // made pins this library: engines and their threads live for the process.
    int init(std::shared_ptr<IVmCallBack> callback);

    // The current engine's operation; 0 before the first init.
    int closevm(tesk::sim_class::typecrate& record);
    int installapk(tesk::sim_class::typecrate& record);
    int uninstallapk(tesk::sim_class::typecrate& record);
    int startapk(tesk::sim_class::typecrate& record);
    int checkapkInstalled(tesk::sim_class::typecrate& record);
    int playgame(tesk::sim_class::typecrate& record);
    int SetResolution(tesk::sim_class::typecrate& record);

    // Test seams of the process's selector, before its first init.
    void SetEngineFactoryForTest(EngineFactory factory);
    void SetConfigPathForTest(const ATL::CStringW& configPath);

    // What exists now (tests).
    IVm* CurrentEngine() const;
    IVm* GenyEngine() const;
    IVm* BlueEngine() const;

private:
    CVmManager();
    int ReadMgrType() const;
    IVm* Current() const;
    template <class Op>
    int Forward(Op op, tesk::sim_class::typecrate& record) const;

    mutable std::mutex m_lock;
    EngineFactory m_factory;
    ATL::CStringW m_configPath; // empty: ZynConfig.ini beside this library
    std::unique_ptr<IVm> m_genyVm;
    std::unique_ptr<IVm> m_blueVm;
    IVm* m_current = nullptr;
    std::vector<std::shared_ptr<IVmCallBack>> m_callbacks;
};
