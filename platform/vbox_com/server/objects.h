// The stand-in's objects, as Guestctl drives them: the client, the VirtualBox
// object, sessions, machines, consoles, progresses, media, medium attachments
// and shared folders.
#pragma once

#include "platform/vbox_com/model/settings_file.h"
#include "platform/vbox_com/server/dispatch.h"
#include "platform/vbox_com/vboxcom_names.h"

#include <memory>

namespace vboxcom
{

// --- Look-ups over the state ------------------------------------------------

MachineEntry* FindMachineById(StateFile& state, const std::wstring& id);
MediumEntry* FindMediumByLocation(StateFile& state, const std::wstring& location);
MediumEntry* FindMediumById(StateFile& state, const std::wstring& id);
SessionLock* FindSessionLock(StateFile& state, const std::wstring& sessionKey);
bool MachineHasLock(const StateFile& state, const std::wstring& machineId);
// Whether a registered machine other than `exceptId` has the medium attached
// in its saved settings.
bool MediumAttachedToRegistered(StateFile& state, const std::wstring& location, const std::wstring& exceptId = {});
bool SamePath(const std::wstring& a, const std::wstring& b);
bool SameId(const std::wstring& a, const std::wstring& b);

// What a session holds in this process: its key in the lock table and, while
// it is locked, the session machine's settings with unsaved changes.
struct SessionData
{
    std::wstring key;
    MachineSettings working;
};

// --- Objects ---------------------------------------------------------------

class ATL_NO_VTABLE CClient : public CDispatchObject<CClient>, public CComCoClass<CClient, &kClientClassId>
{
public:
    static constexpr wchar_t kKind[] = L"Client";
    static MemberTable<CClient> Members();
    DECLARE_NO_REGISTRY()

    HRESULT FinalConstruct();

    HRESULT GetVirtualBox(Call& call);
    HRESULT GetSession(Call& call);

protected:
    std::wstring Label() const override { return {}; }
};

class ATL_NO_VTABLE CVirtualBox : public CDispatchObject<CVirtualBox>
{
public:
    static constexpr wchar_t kKind[] = L"VirtualBox";
    static MemberTable<CVirtualBox> Members();

    HRESULT FindMachine(Call& call);
    HRESULT OpenMachine(Call& call);
    HRESULT RegisterMachine(Call& call);
    HRESULT OpenMedium(Call& call);
    HRESULT GetHardDisks(Call& call);

protected:
    std::wstring Label() const override { return {}; }
};

class ATL_NO_VTABLE CSession : public CDispatchObject<CSession>
{
public:
    static constexpr wchar_t kKind[] = L"Session";
    static MemberTable<CSession> Members();

    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT UnlockMachine(Call& call);
    HRESULT GetMachine(Call& call);
    HRESULT GetConsole(Call& call);

    const std::shared_ptr<SessionData>& Data() const noexcept { return m_data; }

protected:
    std::wstring Label() const override { return m_data ? m_data->key : std::wstring(); }

private:
    std::shared_ptr<SessionData> m_data;
};

class ATL_NO_VTABLE CMachine : public CDispatchObject<CMachine>
{
public:
    static constexpr wchar_t kKind[] = L"Machine";
    static MemberTable<CMachine> Members();

    // A registered machine as VirtualBox.FindMachine gives it (read-only).
    static CComPtr<CMachine> Registered(const std::wstring& id);
    // A machine read from its settings file and not registered: it may be changed.
    static CComPtr<CMachine> Opened(const std::wstring& path, MachineSettings settings);
    // The machine of a locked session.
    static CComPtr<CMachine> OfSession(const std::shared_ptr<SessionData>& session, const std::wstring& id);

    HRESULT LockMachine(Call& call);
    HRESULT LaunchVMProcess(Call& call);
    HRESULT Unregister(Call& call);
    HRESULT SaveSettings(Call& call);
    HRESULT AddStorageController(Call& call);
    HRESULT AttachDevice(Call& call);
    HRESULT DetachDevice(Call& call);
    HRESULT RemoveSharedFolder(Call& call);
    HRESULT CreateSharedFolder(Call& call);
    HRESULT GetMediumAttachments(Call& call);
    HRESULT GetSharedFolders(Call& call);
    HRESULT GetSettingsFilePath(Call& call);
    HRESULT GetState(Call& call);

    // VirtualBox.RegisterMachine: saves pending changes, registers, opens the media.
    HRESULT Register(Call& call);

protected:
    std::wstring Label() const override { return m_id; }
    void MatchKeys(Store::Tx& tx, std::vector<std::wstring>& keys) override;

private:
    enum class Mode
    {
        Registered,
        Session,
        Unregistered
    };

    // The settings as this object sees them; fails with a description.
    HRESULT Settings(Call& call, const MachineSettings*& settings);
    HRESULT MutableSettings(Call& call, MachineSettings*& settings);
    std::wstring SettingsPath(StateFile& state) const;
    HRESULT Lock(Call& call, CSession* session, LockType type);

    Mode m_mode = Mode::Registered;
    std::wstring m_id;
    std::wstring m_path;         // unregistered: the settings file as opened
    MachineSettings m_own;       // unregistered: the settings with pending changes
    bool m_dirty = false;        // unregistered: changed since read or saved
    MachineSettings m_loaded;    // registered: the saved settings as last read
    std::shared_ptr<SessionData> m_session;
};

class ATL_NO_VTABLE CConsole : public CDispatchObject<CConsole>
{
public:
    static constexpr wchar_t kKind[] = L"Console";
    static MemberTable<CConsole> Members();

    static CComPtr<CConsole> Create(const std::shared_ptr<SessionData>& session, const std::wstring& machineId);

    HRESULT Reset(Call& call);
    HRESULT PowerDown(Call& call);

protected:
    std::wstring Label() const override { return m_machineId; }

private:
    HRESULT CheckRunning(Call& call);

    std::shared_ptr<SessionData> m_session;
    std::wstring m_machineId;
};

enum class ProgressKind
{
    Launch,
    PowerDown
};

class ATL_NO_VTABLE CProgress : public CDispatchObject<CProgress>
{
public:
    static constexpr wchar_t kKind[] = L"Progress";
    static MemberTable<CProgress> Members();

    static CComPtr<CProgress> Create(ProgressKind kind, const std::wstring& machineId, const ProgressOption& option);
    void FinalRelease();

    HRESULT WaitForCompletion(Call& call);
    HRESULT GetCompleted(Call& call);
    HRESULT GetResultCode(Call& call);

protected:
    std::wstring Label() const override;

private:
    bool Completed() const noexcept;
    ULONGLONG Remaining() const noexcept; // ms until completion; never: ~0
    void ApplyOutcome(Store::Tx& tx);

    ProgressKind m_kind = ProgressKind::Launch;
    std::wstring m_machineId;
    ProgressOption m_option;
    ULONGLONG m_created = 0;
    bool m_applied = false;
};

class ATL_NO_VTABLE CMedium : public CDispatchObject<CMedium>
{
public:
    static constexpr wchar_t kKind[] = L"Medium";
    static MemberTable<CMedium> Members();

    static CComPtr<CMedium> Create(const std::wstring& location);
    const std::wstring& Location() const noexcept { return m_location; }

    HRESULT GetName(Call& call);
    HRESULT GetLocation(Call& call);
    HRESULT RefreshState(Call& call);
    HRESULT Close(Call& call);
    HRESULT SetIds(Call& call);

protected:
    std::wstring Label() const override { return m_location; }
    void MatchKeys(Store::Tx& tx, std::vector<std::wstring>& keys) override;

private:
    std::wstring m_location; // full path
};

class ATL_NO_VTABLE CMediumAttachment : public CDispatchObject<CMediumAttachment>
{
public:
    static constexpr wchar_t kKind[] = L"MediumAttachment";
    static MemberTable<CMediumAttachment> Members();

    static CComPtr<CMediumAttachment> Create(const Attachment& attachment);

    HRESULT GetMedium(Call& call);
    HRESULT GetController(Call& call);
    HRESULT GetPort(Call& call);
    HRESULT GetDevice(Call& call);

protected:
    std::wstring Label() const override;
    void MatchKeys(Store::Tx& tx, std::vector<std::wstring>& keys) override;

private:
    Attachment m_attachment;
};

class ATL_NO_VTABLE CSharedFolder : public CDispatchObject<CSharedFolder>
{
public:
    static constexpr wchar_t kKind[] = L"SharedFolder";
    static MemberTable<CSharedFolder> Members();

    static CComPtr<CSharedFolder> Create(const SharedFolder& folder);

    HRESULT GetName(Call& call);
    HRESULT GetHostPath(Call& call);

protected:
    std::wstring Label() const override { return m_folder.name; }
    void MatchKeys(Store::Tx& tx, std::vector<std::wstring>& keys) override;

private:
    SharedFolder m_folder;
};

} // namespace vboxcom
