// Media, medium attachments and shared folders.
#include "platform/vbox_com/model/disk_file.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/server/errors.h"
#include "platform/vbox_com/server/objects.h"

#include <iterator>

namespace vboxcom
{

// --- Medium --------------------------------------------------------------------

MemberTable<CMedium> CMedium::Members()
{
    static const Member<CMedium> rows[] = {
        {{L"name", MemberKind::Attribute, ""}, &CMedium::GetName},
        {{L"location", MemberKind::Attribute, ""}, &CMedium::GetLocation},
        {{L"RefreshState", MemberKind::Method, ""}, &CMedium::RefreshState},
        {{L"Close", MemberKind::Method, ""}, &CMedium::Close},
        {{L"SetIds", MemberKind::Method, "isis"}, &CMedium::SetIds},
    };
    return {rows, std::size(rows)};
}

CComPtr<CMedium> CMedium::Create(const std::wstring& location)
{
    CComPtr<CMedium> medium = MakeObject<CMedium>();
    medium->m_location = FullPath(location);
    return medium;
}

void CMedium::MatchKeys(Store::Tx&, std::vector<std::wstring>& keys)
{
    keys.push_back(m_location);
    keys.push_back(FileNameOf(m_location));
}

HRESULT CMedium::GetName(Call& call)
{
    return call.ReturnString(FileNameOf(m_location));
}

HRESULT CMedium::GetLocation(Call& call)
{
    return call.ReturnString(m_location);
}

HRESULT CMedium::RefreshState(Call& call)
{
    MediumEntry* entry = FindMediumByLocation(call.tx.state(), m_location);
    if (entry && entry->forcedState != 0) return call.ReturnInt(entry->forcedState);
    return call.ReturnInt(FileExists(m_location) ? kMediumCreated : kMediumInaccessible);
}

HRESULT CMedium::Close(Call& call)
{
    StateFile& state = call.tx.state();
    MediumEntry* entry = FindMediumByLocation(state, m_location);
    if (!entry) return call.Fail(kErrNotFound, L"The medium '" + m_location + L"' is not open");
    if (MediumAttachedToRegistered(state, m_location))
        return call.Fail(kErrState, L"The medium '" + m_location + L"' is attached to a registered machine");
    // The file stays; only the registry forgets the medium.
    state.media.erase(state.media.begin() + (entry - state.media.data()));
    call.tx.Changed();
    return S_OK;
}

HRESULT CMedium::SetIds(Call& call)
{
    const bool setImageId = call.Int(0) != 0, setParentId = call.Int(2) != 0;
    const std::wstring requested = call.Str(1);
    if (setParentId) return call.Fail(E_INVALIDARG, L"Parent ids are not served: the media have no parents");
    if (!setImageId) return S_OK;
    std::wstring id = NewGuidText();
    if (!requested.empty())
    {
        if (NormalizeId(requested).empty()) return call.Fail(E_INVALIDARG, L"'" + requested + L"' is no id");
        id = L"{" + NormalizeId(requested) + L"}";
    }
    StateFile& state = call.tx.state();
    MediumEntry* entry = FindMediumByLocation(state, m_location);
    if (!entry) return call.Fail(kErrNotFound, L"The medium '" + m_location + L"' is not open");
    MediumEntry* other = FindMediumById(state, id);
    if (other && other != entry)
        return call.Fail(kErrExists, L"The id " + id + L" belongs to the open medium '" + other->location + L"'");
    if (!FileExists(m_location))
        return call.Fail(kErrFileMissing, L"The medium file '" + m_location + L"' does not exist");
    if (!WriteDiskId(m_location, id))
        return call.Fail(kErrWrite, L"Could not write the id into the medium file '" + m_location + L"'");
    entry->id = id;
    call.tx.Changed();
    return S_OK;
}

// --- MediumAttachment ------------------------------------------------------------

MemberTable<CMediumAttachment> CMediumAttachment::Members()
{
    static const Member<CMediumAttachment> rows[] = {
        {{L"medium", MemberKind::Attribute, ""}, &CMediumAttachment::GetMedium},
        {{L"controller", MemberKind::Attribute, ""}, &CMediumAttachment::GetController},
        {{L"port", MemberKind::Attribute, ""}, &CMediumAttachment::GetPort},
        {{L"device", MemberKind::Attribute, ""}, &CMediumAttachment::GetDevice},
    };
    return {rows, std::size(rows)};
}

CComPtr<CMediumAttachment> CMediumAttachment::Create(const Attachment& attachment)
{
    CComPtr<CMediumAttachment> object = MakeObject<CMediumAttachment>();
    object->m_attachment = attachment;
    return object;
}

std::wstring CMediumAttachment::Label() const
{
    return m_attachment.controller + L":" + std::to_wstring(m_attachment.port) + L":" +
           std::to_wstring(m_attachment.device);
}

void CMediumAttachment::MatchKeys(Store::Tx&, std::vector<std::wstring>& keys)
{
    keys.push_back(Label());
    if (!m_attachment.medium.empty())
    {
        keys.push_back(FullPath(m_attachment.medium));
        keys.push_back(FileNameOf(m_attachment.medium));
    }
}

HRESULT CMediumAttachment::GetMedium(Call& call)
{
    // An empty drive has a null medium.
    if (m_attachment.medium.empty()) return call.ReturnObject(nullptr);
    return call.ReturnObject(CMedium::Create(m_attachment.medium));
}

HRESULT CMediumAttachment::GetController(Call& call)
{
    return call.ReturnString(m_attachment.controller);
}

HRESULT CMediumAttachment::GetPort(Call& call)
{
    return call.ReturnInt(m_attachment.port);
}

HRESULT CMediumAttachment::GetDevice(Call& call)
{
    return call.ReturnInt(m_attachment.device);
}

// --- SharedFolder ---------------------------------------------------------------

MemberTable<CSharedFolder> CSharedFolder::Members()
{
    static const Member<CSharedFolder> rows[] = {
        {{L"name", MemberKind::Attribute, ""}, &CSharedFolder::GetName},
        {{L"hostPath", MemberKind::Attribute, ""}, &CSharedFolder::GetHostPath},
    };
    return {rows, std::size(rows)};
}

CComPtr<CSharedFolder> CSharedFolder::Create(const SharedFolder& folder)
{
    CComPtr<CSharedFolder> object = MakeObject<CSharedFolder>();
    object->m_folder = folder;
    return object;
}

void CSharedFolder::MatchKeys(Store::Tx&, std::vector<std::wstring>& keys)
{
    keys.push_back(m_folder.name);
    keys.push_back(m_folder.hostPath);
}

HRESULT CSharedFolder::GetName(Call& call)
{
    return call.ReturnString(m_folder.name);
}

HRESULT CSharedFolder::GetHostPath(Call& call)
{
    return call.ReturnString(m_folder.hostPath);
}

} // namespace vboxcom
