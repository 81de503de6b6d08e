#!/usr/bin/env python3
"""Checks the dynamic symbols that the shared library defines.

Undecorated: exactly the flat functions, with SetMouseMode at the address of
SetSingleTouchMode. Decorated: only the facade classes, the kelvara
namespace, and the standard library's own instantiations that its headers
give default visibility. The Windows module-definition file lists the same
flat names.
"""
import argparse
import re
import subprocess
import sys

FLAT_EXPORTS = """
InitTouch ExitTouch GetKelvaraVersion
RegisterHotplugDevInfo RegisterHotplugPath RegisterTouchPointData RegisterTouchRawData
RegisterRawCmd
GetTouchDeviceCount GetTouchDeviceInfos GetMaxPointNumber SendData
EnableTouch DisableTouch SetMouseMode SetSingleTouchMode SetMultiTouchMode
EnableRawData DisableRawData GetAllEnable DeviceRestart SetSignalInit
GetRightClickEnable EnableRightClick DisableRightClick
GetWheelEnable EnableWheel DisableWheel GetDragEnable EnableDrag DisableDrag
ReloadMemoryUserKeyFromStorage SaveMemoryUserKeyToStorage
EnableTouchWidthData DisableTouchWidthData
GetTouchFormat GetXLedTotal GetYLedTotal GetWheelSensitivity
GetRightClickTime GetRightClickRange SetRightClickTime SetRightClickRange
SetAllEnable SetWheelSensitivity GetLedTotal
GetProductModel GetUniqueID GetUserKey SetUserKeyInMemory
""".split()

ALLOWED_DECORATED = re.compile(
    r"^((typeinfo|typeinfo name|vtable|guard variable|VTT) for )?"
    r"(Kelvara::|KelvaraTest::|kelvara::|std::)")


def defined_symbols(library):
    output = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                            capture_output=True, text=True).stdout
    symbols = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 3:
            symbols[fields[2]] = fields[0]
    return symbols


def demangle(names):
    if not names:
        return []
    output = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                            capture_output=True, text=True).stdout
    return output.splitlines()


def def_file_names(path):
    names = []
    in_exports = False
    with open(path, encoding="utf-8") as text:
        for line in text:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                in_exports = True
                continue
            if in_exports:
                names.append(line.split("=", 1)[0].split()[0])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--def-file", required=True)
    args = parser.parse_args()
    expected = set(FLAT_EXPORTS)
    problems = []
    if len(expected) != 50:
        problems.append(f"the expected list has {len(expected)} names, not 50")

    symbols = defined_symbols(args.library)
    undecorated = {name for name in symbols if not name.startswith("_Z")}
    for name in sorted(expected - undecorated):
        problems.append(f"missing flat export: {name}")
    for name in sorted(undecorated - expected):
        problems.append(f"unexpected undecorated export: {name}")
    if symbols.get("SetMouseMode") != symbols.get("SetSingleTouchMode"):
        problems.append("SetMouseMode and SetSingleTouchMode are not one function")

    decorated = sorted(name for name in symbols if name.startswith("_Z"))
    for mangled, readable in zip(decorated, demangle(decorated)):
        if not ALLOWED_DECORATED.match(readable):
            problems.append(f"unexpected decorated export: {readable} ({mangled})")
    if not any(name.startswith("_ZN7Kelvara") for name in decorated):
        problems.append("no Kelvara member is exported")
    if not any(name.startswith("_ZN11KelvaraTest") for name in decorated):
        problems.append("no KelvaraTest member is exported")

    listed = def_file_names(args.def_file)
    if sorted(listed) != sorted(expected):
        problems.append(f"the module-definition file lists {sorted(set(listed) ^ expected)} "
                        f"differently ({len(listed)} names)")

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
