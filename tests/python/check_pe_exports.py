#!/usr/bin/env python3
"""Checks the export table of the Windows DLL, read with objdump -p.

The 50 flat functions are exported under their plain names (cdecl, no
leading underscore, no @n suffix), SetMouseMode at the address of
SetSingleTouchMode; the facade classes' members under their MSVC names,
exactly those of the architecture's list (--msvc-def); every other name is a
GCC C++ name of the facade classes or the kelvara namespace. The DLL and the programs given with --program import
only Windows' own DLLs and the runtime DLLs named with --allow-dll. The DLL
takes the 1 ms system timer from winmm.dll while it runs.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_exports import ALLOWED_DECORATED, FLAT_EXPORTS, def_file_names  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "setupapi.dll",
               "hid.dll", "winmm.dll", "shell32.dll", "ole32.dll"}
EXPORT_ENTRY = re.compile(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA")
NAME_ENTRY = re.compile(r"^\s*\[\s*(\d+)\] (\S+)$")


def private_headers(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout


def exports(text):
    """Name -> RVA of every named export."""
    addresses, names = {}, {}
    section = None
    for line in text.splitlines():
        if line.startswith("Export Address Table -- Ordinal Base"):
            section = "addresses"
        elif line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
        elif not line.strip():
            section = None
        elif section == "addresses" and (match := EXPORT_ENTRY.match(line)):
            addresses[int(match.group(1))] = match.group(2)
        elif section == "names" and (match := NAME_ENTRY.match(line)):
            names[match.group(2)] = addresses.get(int(match.group(1)))
    return names


def imported_dlls(text):
    return {line.split(":", 1)[1].strip().lower() for line in text.splitlines()
            if line.strip().startswith("DLL Name:")}


def imported_functions(text, dll):
    """Names imported from one DLL, from the import tables objdump lists."""
    names, inside = set(), False
    for line in text.splitlines():
        if line.strip().startswith("DLL Name:"):
            inside = line.split(":", 1)[1].strip().lower() == dll
        elif inside and (fields := line.split()) and len(fields) == 3:
            names.add(fields[2])
    return names


def demangle(cxxfilt, names):
    if not names:
        return []
    return subprocess.run([cxxfilt], input="\n".join(names), check=True, capture_output=True,
                          text=True).stdout.splitlines()


def check_imports(objdump, path, allowed, problems):
    for dll in sorted(imported_dlls(private_headers(objdump, path)) - SYSTEM_DLLS - allowed):
        problems.append(f"{os.path.basename(path)} imports {dll}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--cxxfilt", default="c++filt")
    parser.add_argument("--library", required=True)
    parser.add_argument("--def-file", required=True)
    parser.add_argument("--msvc-def", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--allow-dll", action="append", default=[])
    args = parser.parse_args()
    problems = []
    expected = set(FLAT_EXPORTS)

    library_headers = private_headers(args.objdump, args.library)
    names = exports(library_headers)
    if not names:
        problems.append("no named exports read")
    plain = {name for name in names if not name.startswith(("_Z", "?"))}
    for name in sorted(expected - plain):
        problems.append(f"missing flat export: {name}")
    for name in sorted(plain - expected):
        problems.append(f"unexpected or decorated export: {name}")
    if names.get("SetMouseMode") is None or \
            names.get("SetMouseMode") != names.get("SetSingleTouchMode"):
        problems.append("SetMouseMode is not at the address of SetSingleTouchMode")

    decorated = sorted(name for name in names if name.startswith("_Z"))
    for mangled, readable in zip(decorated, demangle(args.cxxfilt, decorated)):
        if not ALLOWED_DECORATED.match(readable):
            problems.append(f"unexpected C++ export: {readable} ({mangled})")
    for prefix in ("_ZN7Kelvara", "_ZN11KelvaraTest"):
        if not any(name.startswith(prefix) for name in decorated):
            problems.append(f"no {prefix} member exported")

    msvc = {name for name in names if name.startswith("?")}
    msvc_expected = set(def_file_names(args.msvc_def))
    for name in sorted(msvc_expected - msvc):
        problems.append(f"missing MSVC export: {name}")
    for name in sorted(msvc - msvc_expected):
        problems.append(f"unexpected MSVC export: {name}")
    for cls in ("Kelvara", "KelvaraTest"):
        if f"??0{cls}@@" not in "".join(msvc):
            problems.append(f"no MSVC constructor of {cls} exported")

    if sorted(def_file_names(args.def_file)) != sorted(expected):
        problems.append("the module-definition file does not list the 50 flat names")

    timer = {"timeBeginPeriod", "timeEndPeriod"}
    if not timer <= imported_functions(library_headers, "winmm.dll"):
        problems.append("the DLL does not import timeBeginPeriod and timeEndPeriod")

    allowed = {dll.lower() for dll in args.allow_dll} | {os.path.basename(args.library).lower()}
    for path in [args.library, *args.program]:
        check_imports(args.objdump, path, allowed, problems)

    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{len(names)} named exports, {len(plain)} flat, {len(msvc)} MSVC; "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
