#!/usr/bin/env python3
"""The facade classes' entry points for C++ callers built with MSVC.

Reads the public header as clang sees it for the MSVC ABI (i686 and x64:
clang's JSON syntax tree gives each member's decorated name) and writes

  src/api/msvc_entry_points.cpp    one GCC function per member of Kelvara
                                   and KelvaraTest, called as MSVC calls
                                   the member (thiscall on i686), that
                                   forwards to the member
  src/api/msvc_exports_i686.def    decorated name = entry point, per
  src/api/msvc_exports_x64.def     architecture, for the DLL's linker

  scripts/msvc-entry-points.py           rewrite the three files
  scripts/msvc-entry-points.py --check   fail when they differ from the header

Needs clang++ (no MSVC library: the header is read freestanding).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "include", "kelvara", "kelvara.h")
SOURCE = "src/api/msvc_entry_points.cpp"
DEF_FILES = {"i686": "src/api/msvc_exports_i686.def", "x64": "src/api/msvc_exports_x64.def"}
TARGETS = {"i686": "i686-pc-windows-msvc", "x64": "x86_64-pc-windows-msvc"}
CLASSES = ("Kelvara", "KelvaraTest")
# Results narrower than a register: returned widened to 32 bits, which MSVC
# callers (they read AL or AX) and clang callers (they may rely on the
# extension) both accept.
WIDENED = {"bool", "unsigned short", "unsigned char"}
# Entry-point names of the special members.
SPECIAL = {"operator=": "Assign"}


def syntax_tree(clang, target):
    with tempfile.TemporaryDirectory() as scratch:
        unit = os.path.join(scratch, "header.cpp")
        with open(unit, "w", encoding="utf-8") as text:
            text.write("#include <kelvara/kelvara.h>\n")
        output = subprocess.run(
            [clang, f"--target={target}", "-std=c++20", "-ffreestanding", "-fsyntax-only",
             "-I", os.path.join(ROOT, "include"), "-Xclang", "-ast-dump=json", unit],
            check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def destructor_name(cls, arch):
    # clang's syntax tree names the MSVC "vbase destructor" (??_D); callers
    # call the complete one (??1).
    return f"??1{cls}@@{'QAE' if arch == 'i686' else 'QEAA'}@XZ"


def members(tree, arch):
    """(class, access, kind, name, result, [(type, name)], decorated) in declaration order."""
    found = []
    for decl in tree["inner"]:
        if decl.get("kind") != "CXXRecordDecl" or decl.get("name") not in CLASSES or \
                not decl.get("completeDefinition"):
            continue
        access = "private"
        for member in decl.get("inner", []):
            kind = member["kind"]
            if kind == "AccessSpecDecl":
                access = member["access"]
                continue
            if kind not in ("CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl") or \
                    member.get("isImplicit"):
                continue
            params = [(p["type"]["qualType"], p.get("name") or f"arg{i}")
                      for i, p in enumerate(x for x in member.get("inner", [])
                                            if x["kind"] == "ParmVarDecl")]
            signature = member["type"]["qualType"]
            result = signature.split("(", 1)[0].strip()
            decorated = member["mangledName"]
            if kind == "CXXDestructorDecl":
                decorated = destructor_name(decl["name"], arch)
            found.append((decl["name"], access, kind, member["name"], result, params, decorated))
    return found


def entry_name(cls, kind, name, params):
    if kind == "CXXConstructorDecl":
        base = "Construct"
    elif kind == "CXXDestructorDecl":
        base = "Destroy"
    else:
        base = SPECIAL.get(name, name)
    return f"KelvaraMsvc_{cls}_{base}_{len(params)}"


def entry_point(cls, access, kind, name, result, params):
    entry = entry_name(cls, kind, name, params)
    args = ", ".join(n for _, n in params)
    formal = ", ".join([f"{cls}* self"] + [f"{t} {n}" for t, n in params])
    if kind == "CXXConstructorDecl":
        return (f"KELVARA_MSVC_ENTRY {cls}* {entry}({formal})\n"
                f"{{\n    return new (self) {cls}({args});\n}}\n")
    if kind == "CXXDestructorDecl":
        return f"KELVARA_MSVC_ENTRY void {entry}({formal}) {{ self->~{cls}(); }}\n"
    if name == "operator=":
        return (f"KELVARA_MSVC_ENTRY {cls}* {entry}({formal})\n"
                f"{{\n    return &(*self = {args});\n}}\n")
    if access == "public":
        call = f"self->{name}({args})"
    else:
        member_type = f"{result} ({cls}::*)({', '.join(t for t, _ in params)})"
        call = (f"(self->*static_cast<{member_type}>(&{cls}Members::{name}))({args})")
    returned = "unsigned int" if result in WIDENED else result
    keyword = "" if result == "void" else "return "
    return (f"KELVARA_MSVC_ENTRY {returned} {entry}({formal})\n"
            f"{{\n    {keyword}{call};\n}}\n")


PREAMBLE = """\
// Generated by scripts/msvc-entry-points.py from include/kelvara/kelvara.h:
// edit the header and run the script, not this file.
//
// The members of Kelvara and KelvaraTest as C++ programs built with MSVC
// call them. GCC and MSVC agree on the classes (no data, no virtual
// functions) and on passing records, but not on member calls: on i686
// MSVC passes `this` in ECX and the callee pops the arguments (thiscall),
// and its constructors return `this`. Each function here is called the
// MSVC way and forwards to the member; the module-definition file
// msvc_exports_<arch>.def exports it under the member's MSVC name.
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))

#include <kelvara/kelvara.h>

#include <new>

#if defined(__i386__)
// GCC gives free functions thiscall too (`this` is the first argument), but
// warns that it is meant for members.
#pragma GCC diagnostic ignored "-Wattributes"
#define KELVARA_MSVC_ENTRY extern "C" __attribute__((thiscall))
#else
#define KELVARA_MSVC_ENTRY extern "C"
#endif

"""


def accessors(found):
    """A derived class per facade that makes its protected members nameable."""
    text = ""
    for cls in CLASSES:
        protected = sorted({name for c, access, _, name, *_ in found
                            if c == cls and access == "protected"})
        if protected:
            uses = "".join(f"    using {cls}::{name};\n" for name in protected)
            text += f"namespace {{\n\nstruct {cls}Members : {cls} {{\n{uses}}};\n\n}} // namespace\n\n"
    return text


def source_text(found):
    bodies = "\n".join(entry_point(c, a, k, n, r, p) for c, a, k, n, r, p, _ in found)
    return (PREAMBLE + accessors(found) +
            "// NOLINTBEGIN(readability-identifier-naming)\n" + bodies +
            "// NOLINTEND(readability-identifier-naming)\n\n#endif\n")


def def_text(found, arch):
    lines = [f"; The facade classes' members under their MSVC names ({arch}), generated",
             "; by scripts/msvc-entry-points.py: each is its entry point of",
             "; msvc_entry_points.cpp.", "EXPORTS"]
    for cls, _, kind, name, _, params, decorated in found:
        lines.append(f"    {decorated}={entry_name(cls, kind, name, params)}")
    return "\n".join(lines) + "\n"


def wanted_files(clang):
    trees = {arch: syntax_tree(clang, target) for arch, target in TARGETS.items()}
    found = {arch: members(tree, arch) for arch, tree in trees.items()}
    shapes = {arch: [m[:6] for m in f] for arch, f in found.items()}
    if shapes["i686"] != shapes["x64"]:
        sys.exit("the two targets see different members")
    names = [entry_name(c, k, n, p) for c, _, k, n, _, p, _ in found["i686"]]
    if len(set(names)) != len(names):
        sys.exit("two members would share an entry point name")
    files = {SOURCE: source_text(found["i686"])}
    for arch, path in DEF_FILES.items():
        files[path] = def_text(found[arch], arch)
    return files


def formatted(path, text):
    """The text as clang-format lays it out, when clang-format is there."""
    if not path.endswith(".cpp"):
        return text
    try:
        return subprocess.run(["clang-format", f"--assume-filename={path}"], input=text,
                              check=True, capture_output=True, text=True, cwd=ROOT).stdout
    except (OSError, subprocess.CalledProcessError):
        return text


def same_tokens(a, b):
    # The layout is clang-format's, which the check may not have.
    return a is not None and "".join(a.split()) == "".join(b.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--clang", default="clang++")
    args = parser.parse_args()
    files = wanted_files(args.clang)
    stale = []
    for path, text in files.items():
        full = os.path.join(ROOT, path)
        current = open(full, encoding="utf-8").read() if os.path.exists(full) else None
        if same_tokens(current, text):
            continue
        if args.check:
            stale.append(path)
        else:
            with open(full, "w", encoding="utf-8") as out:
                out.write(formatted(path, text))
            print(f"wrote {path}")
    for path in stale:
        print(f"{path} does not match the header: run scripts/msvc-entry-points.py",
              file=sys.stderr)
    count = sum(1 for line in files[DEF_FILES["i686"]].splitlines() if "=" in line)
    print(f"{count} members under MSVC names; {len(stale)} files out of date")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
