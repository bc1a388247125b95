#!/usr/bin/env python3
"""Writes a library's own id into the type library that widl made for it.

The MinGW widl (7.0) writes the library id with its last byte changed, so the
type library would register and load under another id. The id is read from the
IDL (the uuid attribute of its `library` block) and written into the library's
GUID entry (the header's posguid, in the GUID segment).

    fix_typelib_libid.py <file.tlb> <file.idl> [win32|win64]

With a platform, it also checks that the library was made for it (its SYSKIND):
ITypeInfo::Invoke takes the vtable offsets from the type library, so a library
of the other width would call the wrong slots.
"""
import re
import struct
import sys
import uuid


def library_id(idl_text):
    m = re.search(r"uuid\(\s*([0-9A-Fa-f-]{36})\s*\)[^\]]*\]\s*library\s", idl_text)
    if not m:
        sys.exit("no library uuid in the IDL")
    return uuid.UUID(m.group(1))


def main():
    tlb_path, idl_path = sys.argv[1], sys.argv[2]
    platform = sys.argv[3] if len(sys.argv) > 3 else None
    expected = library_id(open(idl_path, encoding="utf-8", errors="replace").read()).bytes_le
    data = bytearray(open(tlb_path, "rb").read())
    if data[:4] != b"MSFT":
        sys.exit(tlb_path + ": not an MSFT type library")
    posguid, varflags, typeinfos = (struct.unpack_from("<i", data, off)[0] for off in (8, 20, 32))
    if platform is not None:
        syskind = {"win32": 1, "win64": 3}[platform]
        if varflags & 0xF != syskind:
            sys.exit("%s: made for SYSKIND %d, not %s" % (tlb_path, varflags & 0xF, platform))
    segdir = 0x54 + (4 if varflags & 0x100 else 0) + 4 * typeinfos
    guid_segment = struct.unpack_from("<i", data, segdir + 5 * 16)[0]  # pGuidTab
    entry = guid_segment + posguid
    found = bytes(data[entry:entry + 16])
    if found == expected:
        return
    if found[:15] != expected[:15]:
        sys.exit("%s: library id %s is not the IDL's %s" % (tlb_path, uuid.UUID(bytes_le=found), uuid.UUID(bytes_le=expected)))
    data[entry:entry + 16] = expected
    open(tlb_path, "wb").write(data)


if __name__ == "__main__":
    main()
