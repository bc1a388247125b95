#!/usr/bin/env python3
"""Fails on a bare %s or %S in the wide literals of direct CRT wide printf calls.

MinGW's C++ mode reads a bare %s in swprintf and its family as a narrow string
(C99), while the system CRT that CStringW::Format calls reads it as wide
(Windows). So direct CRT wide printf calls must say what they mean: %ls for a
wide string, %hs for a narrow one. CStringW::Format and common::FormatW keep
the Windows meaning and are not checked.

  check-wide-formats.py <source root>    check every C/C++ source below it
  check-wide-formats.py --self-test      check the checker
"""
import os
import re
import sys

SOURCE_EXTENSIONS = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp"}
SKIPPED_DIRS = {".git", "build", "third_party", "node_modules"}

# wprintf, fwprintf, swprintf, snwprintf, scwprintf, their v-forms, with an
# optional leading underscore and the _s/_l/_p suffixes.
CALL = re.compile(r"(?<![\w.>:])(?:::)?(_?v?(?:f|s|sn|sc)?wprintf(?:_s|_l|_s_l|_p|_p_l)?)\s*\(")
DIRECTIVE = re.compile(r"%([-+ #0]*)(\*|\d+)?(?:\.(\*|\d+))?(hh|h|ll|l|L|w|I64|I32|I|j|z|t|q)?([a-zA-Z%])")


def strip_comments(text):
    """Blanks comments (keeping line breaks) and leaves literals intact."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = skip_literal(text, i)
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_literal(text, i):
    """Index just behind the string or character literal that starts at i."""
    quote = text[i]
    j = i + 1
    while j < len(text):
        if text[j] == "\\":
            j += 2
            continue
        if text[j] == quote or text[j] == "\n":
            return j + 1
        j += 1
    return j


def call_arguments(text, open_paren):
    """Text between the call's parentheses."""
    depth = 0
    i = open_paren
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[open_paren + 1:i]
        i += 1
    return text[open_paren + 1:]


def wide_literals(arguments):
    """Contents of the L"..." literals among the arguments."""
    found = []
    i = 0
    while i < len(arguments):
        c = arguments[i]
        if c in "\"'":
            j = skip_literal(arguments, i)
            wide = i > 0 and arguments[i - 1] == "L" and (i < 2 or not (arguments[i - 2].isalnum() or arguments[i - 2] == "_"))
            if c == '"' and wide:
                found.append(arguments[i + 1:j - 1])
            i = j
        else:
            i += 1
    return found


def bare_string_directives(literal):
    bad = []
    for m in DIRECTIVE.finditer(literal):
        length, conversion = m.group(4), m.group(5)
        if conversion in "sS" and not length:
            bad.append(m.group(0))
    return bad


def check_text(text):
    """(line, function, directive) for every violation in a source text."""
    clean = strip_comments(text)
    problems = []
    for m in CALL.finditer(clean):
        arguments = call_arguments(clean, m.end() - 1)
        for literal in wide_literals(arguments):
            for directive in bare_string_directives(literal):
                problems.append((clean.count("\n", 0, m.start()) + 1, m.group(1), directive))
    return problems


def check_tree(root):
    problems = 0
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() not in SOURCE_EXTENSIONS:
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line, function, directive in check_text(text):
                print(f"{os.path.relpath(path, root)}:{line}: bare {directive} in a wide format of {function}; "
                      f"write %ls for a wide string or %hs for a narrow one")
                problems += 1
    return problems


SELF_TEST_CASES = [
    # (source, number of violations)
    ('swprintf(buf, n, L"%s", w);', 1),
    ('::_snwprintf(buf, n, L"[%S]", a);', 1),
    ('_vsnwprintf(buf, n, L"%-10s|%5.2s", args);', 2),
    ('fwprintf(stderr, L"a" L"%s\\n", w);', 1),
    ('wprintf(L"%d%%s", 1);', 0),                      # %% then a plain s
    ('swprintf(buf, n, L"%ls %hs %ws %d", w, a, w, 1);', 0),
    ('swprintf(buf, n, L"%I64d %Iu %p %c", a, b, p, c);', 0),
    ('swprintf_s(buf, n, L"%s", w);', 1),
    ('_scwprintf(L"%s", w);', 1),
    ('swprintf(buf, n, fmt, w);', 0),                  # no literal to check
    ('str.Format(L"%s", w); FormatW(L"%S", a);', 0),  # Windows meaning by design
    ('sprintf(buf, "%s", a); wcscpy(buf, L"%s");', 0),  # not wide printf calls
    ('// swprintf(buf, n, L"%s", w);\n/* wprintf(L"%s") */', 0),
    ('swprintf(buf, n, L"(%d)", f(L"%s"));', 1),       # every wide literal of the call
    ('swprintf(buf, n,\n    L"%d"\n    L" %s", 1, w);', 1),
    ('x.swprintf(L"%s");', 0),                         # a member of something else
    ('swprintf(buf, n, L"a\\"%s\\"", w);', 1),           # escaped quotes inside
]


def self_test():
    failures = 0
    for source, expected in SELF_TEST_CASES:
        got = len(check_text(source))
        if got != expected:
            print(f"self-test: {source!r}: {got} violation(s), expected {expected}")
            failures += 1
    line = check_text('int a;\n\nswprintf(b, n, L"%s", w);')
    if [p[0] for p in line] != [3]:
        print(f"self-test: line numbers wrong: {line}")
        failures += 1
    print(f"self-test: {len(SELF_TEST_CASES) + 1 - failures} of {len(SELF_TEST_CASES) + 1} passed")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check_tree(argv[1])
    if problems:
        print(f"{problems} bare %s/%S in direct CRT wide printf calls")
        return 1
    print("wide format check: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
