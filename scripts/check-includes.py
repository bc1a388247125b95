#!/usr/bin/env python3
"""Fails when an include crosses the layering of the source tree.

  atl/                      the ATL subset: nothing of the project
  common/                   atl, common, typecrate (its ids and core constants)
  every other shipped folder (typecrate/, scriptbag/, fetchworks/, maindesk/,
  guestctl/ and each later hub or program folder): any shipped folder
  platform/, testsupport/   never shipped: stand-ins, hubprobe, test support

Shipped code never includes platform/ or testsupport/, and common/ never
includes a hub's or a program's folder. Test folders (tests/, testing/) and
test-only programs (bench/, fuzz/) are exempt.

  check-includes.py <source root>   check every C/C++/IDL/RC source below it
  check-includes.py --self-test     check the checker on a planted tree
"""
import os
import re
import shutil
import sys
import tempfile

SOURCE_EXTENSIONS = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".idl", ".rc"}
SKIPPED_DIRS = {".git", "build", "third_party", "node_modules"}
# Folders whose code is never shipped, and folder names that mark test code.
NEVER_SHIPPED = {"platform", "testsupport", "cmake", "scripts"}
TEST_PARTS = {"tests", "testing", "bench", "fuzz"}
# What common/ may include besides itself.
COMMON_MAY_INCLUDE = {"common", "atl", "typecrate"}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def top_folders(root):
    return {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")}


def problems_in(rel, text, folders):
    """The layering faults of one file (rel: path below the root, with '/')."""
    parts = rel.split("/")
    if len(parts) < 2 or parts[0] in NEVER_SHIPPED or parts[0] in SKIPPED_DIRS:
        return []
    if any(p in TEST_PARTS for p in parts[1:-1]):
        return []
    owner = parts[0]
    found = []
    for m in INCLUDE.finditer(text):
        target = m.group(1).replace("\\", "/")
        first = target.split("/")[0]
        line = text.count("\n", 0, m.start()) + 1
        if "/" not in target or first not in folders:
            continue  # system, SDK, generated or same-folder header
        if first in ("platform", "testsupport"):
            found.append(f"{rel}:{line}: shipped code includes {target} (never shipped)")
        elif owner == "atl" and first != "atl":
            found.append(f"{rel}:{line}: the ATL subset includes {target} (it depends on nothing of the project)")
        elif owner == "common" and first not in COMMON_MAY_INCLUDE:
            found.append(f"{rel}:{line}: common/ includes {target} (a hub's or program's folder)")
    return found


def check(root):
    folders = top_folders(root)
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if os.path.splitext(name)[1].lower() not in SOURCE_EXTENSIONS:
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                found += problems_in(rel, f.read(), folders)
    return found


def self_test():
    planted = {
        "common/bad_platform.cpp": ('#include "platform/vbox_com/vboxcom_names.h"\n', 1),
        "common/bad_hub.h": ('#pragma once\n#include "maindesk/maindesk_core.h"\n', 1),
        "maindesk/bad.cpp": ('#include "testsupport/MessagePump.h"\n#include "common/hub/hub.h"\n', 1),
        "atl/include/bad.h": ('#include "common/handles.h"\n', 1),
        "fetchworks/ok.cpp": ('#include "common/logging.h"\n#include <windows.h>\n#include "local.h"\n', 0),
        "common/ok.cpp": ('#include "typecrate/core/typecrate_constants.h"\n#include <atlbase.h>\n', 0),
        "common/tests/ok_test.cpp": ('#include "platform/hubprobe/hubhost.h"\n', 0),
        "atl/testing/ok.cpp": ('#include "testsupport/MessagePump.h"\n', 0),
        "platform/ok.cpp": ('#include "testsupport/MessagePump.h"\n#include "maindesk/x.h"\n', 0),
        "guestctl/commented.cpp": ('// #include "platform/x.h" is only a comment\n', 0),
    }
    failures = 0
    tmp = tempfile.mkdtemp(prefix="include-lint-")
    try:
        for folder in ("testsupport", "typecrate"):
            os.makedirs(os.path.join(tmp, folder))
        for rel, (text, _) in planted.items():
            path = os.path.join(tmp, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        found = check(tmp)
        for rel, (_, expected) in planted.items():
            got = sum(1 for p in found if p.startswith(rel + ":"))
            if got != expected:
                print(f"self-test: {rel}: {got} problem(s), expected {expected}")
                failures += 1
    finally:
        shutil.rmtree(tmp)
    print("self-test: " + ("ok" if not failures else f"{failures} failure(s)"))
    return 1 if failures else 0


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    if argv[1] == "--self-test":
        return self_test()
    found = check(argv[1])
    for p in found:
        print(p)
    print(f"{len(found)} include layering problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
