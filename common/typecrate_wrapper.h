// tesk::sim_class::typecrate: the hubs' handle on one Typecrate container
// object (typecrate.dll), calling its early-bound members through the virtual
// tables of the generated header and trading in standard strings, wide strings,
// byte buffers and other wrappers.
//
// The usual pattern: typecrate() makes a new container, SetFormat(3) chooses
// JSON, Decode() reads a downloaded text, and GetMapItem() with GetBuffer(),
// GetText() or GetInt() reads its fields.
//
// Every member first checks for an object: on an empty wrapper (no Typecrate
// library, or an object without ITypecrate) getters answer false, 0 or an
// emptied out value, members that return a wrapper return an empty one, those
// that return the wrapper itself leave it as it was, and Decode answers
// 20100001.
//
// Keys: GetMapItem passes the key bytes unchanged, while GetMapItemAt turns the
// keys it reads into the thread's ANSI code page (the container holds keys as
// code page 936). So on a system whose ANSI code page is not 936, a non-ASCII
// key read with one cannot be found with the other; product keys are ASCII.
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <cstdint>
#include <string>

#include "typecrate.h"

namespace tesk::sim_class
{

class typecrate
{
public:
    // A new NONE container from the host's instance factory; empty when none
    // can be made.
    typecrate();
    // The object's ITypecrate; empty for a null pointer or another object.
    explicit typecrate(IDispatch* object);
    // A new container holding value (its Value put); empty, with nothing
    // stored, when none can be made.
    explicit typecrate(const VARIANT& value);
    typecrate(typecrate&& other) noexcept;
    typecrate& operator=(typecrate&& other) noexcept;
    typecrate(const typecrate&) = delete;
    typecrate& operator=(const typecrate&) = delete;
    ~typecrate() = default;

    bool IsEmpty() const noexcept { return !m_object; }
    // The held interface (no reference added); null when empty.
    ITypecrate* GetInterface() const noexcept { return m_object; }

    // Holds the object's ITypecrate instead (empty when it has none).
    void Attach(IUnknown* object);
    // Holds a new, empty container instead of the current object (others that
    // share the old one keep it). Empty, answering false, when none can be made.
    bool CreateNew();
    // An empty value, or a null object, empties the wrapper; any other value
    // is stored in the held object.
    typecrate& Assign(const VARIANT& value);
    // Stores a copy of value; the container's answer is not reported.
    typecrate& PutValue(const VARIANT& value);
    // Copies other's value (its whole tree) into the held object.
    typecrate& SetValue(const typecrate& other);

    uint32_t GetType() const;
    uint32_t GetSize() const;
    // Format put of the low 8 bits; true when the container took it.
    bool SetFormat(uint32_t format);
    int64_t GetInt64() const;
    // GetInt64 cut to 32 bits. Addresses never travel through it: use GetInt64.
    int32_t GetInt() const;
    typecrate& SetText(const wchar_t* text);
    typecrate& SetText(const std::wstring& text); // up to its first NUL
    // The narrow bytes as text; as data when the object lacks ITypecrate2.
    typecrate& SetTextA(const char* text);
    // A value longer than 4 GiB is refused and the value left as it was.
    typecrate& SetBuffer(const std::string& bytes);
    void GetBuffer(std::string& bytes) const;
    // The whole text, characters after an embedded NUL included.
    void GetText(std::wstring& text) const;
    // The text up to its first NUL.
    void GetText(CStringW& text) const;
    bool IsEqualBuffer(const char* text) const;
    // Whether the value equals the integer: ITypecrate::IsEqual with a VT_I4,
    // equal when the low word of its answer is all ones. False for text that
    // spells the number, for another type and for an empty wrapper.
    bool IsEqual(int value) const;

    // The child under the key (created NONE when missing); changes made
    // through it change this tree.
    typecrate GetMapItem(const char* key);
    typecrate GetMapItem(const std::string& key);
    // The key at a position (as ANSI text) and its child. On failure the key
    // is emptied, item's object is cleared (Clear), and the result is false.
    bool GetMapItemAt(uint32_t position, std::string& key, typecrate& item);
    // The item at a position; the list grows to it.
    typecrate GetListItem(uint32_t position);
    typecrate ListItemAt(uint32_t position);

    // Decodes in the current format; returns the container's error code (0 on
    // success) and sets size to the bytes used (0xFFFFFFFF: the reader met
    // the end of the data; never an offset to add to a pointer).
    uint32_t Decode(const void* data, uint32_t& size);
    // Data longer than 4 GiB gives 20100001.
    uint32_t Decode(const std::string& bytes);
    // Encodes in the current format. error: 0, the container's code, or
    // 20100001 when the object lacks ITeskSelfCoding (an empty wrapper too);
    // bytes stay empty on failure.
    bool EncodeToString(std::string& bytes, uint32_t* error = nullptr) const;

private:
    // A child answer: the object it names, or a new container holding it.
    static typecrate FromAnswer(const VARIANT& answer);

    CComPtr<ITypecrate> m_object;
};

} // namespace tesk::sim_class
