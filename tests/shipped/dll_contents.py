#!/usr/bin/env python3
"""What ships, as an allowlist: the DLL given holds the library's symbols and
nothing else. It fails on anything beyond these:

- imports: KERNEL32 and msvcrt only;
- exports: exactly the rows of include/tarvik_exports.h, each at its ordinal;
- symbols: every name in the image's symbol table is one of the library's
  objects (compiled from src/) or of the toolchain's runtime files the link
  draws on (both listed by the DLL build in tarvik-inputs.txt), or one the
  linker makes itself (__data_start__ and the like). A test hook, the native
  stand-in or a fault counter is in none of them, whatever its name.

  dll_contents.py OBJDUMP DLL INPUTS EXPORT_TABLE
"""
import re
import subprocess
import sys

SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+-?\d+\)\(fl 0x[0-9a-f]+\)\(ty\s+[0-9a-f]+\)"
                    r"\(scl\s+\d+\) \(nx \d+\) 0x[0-9a-f]+ (\S+)$", re.M)
# What ld defines itself: the image's layout figures and section bounds.
LINKER_MADE = re.compile(r"^_{1,3}([A-Za-z0-9_]+__|ImageBase|rt_psrelocs_(start|end|size))$")
ROW = re.compile(r"^TARVIK_EXPORT\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+),", re.M)


def dump(objdump, flag, path):
    run = subprocess.run([objdump, flag, path], capture_output=True)
    if run.returncode != 0:
        sys.exit(f"{objdump} {flag} {path} failed ({run.returncode}): "
                 f"{run.stderr.decode(errors='replace')}")
    return run.stdout.decode(errors="replace")


def symbols(objdump, path):
    # Section symbols (.text, .file, .debug_*) name no code or data of a file.
    return {s for s in SYMBOL.findall(dump(objdump, "-t", path)) if not s.startswith(".")}


def main():
    objdump, dll, inputs, table = sys.argv[1:5]
    problems = []

    headers = dump(objdump, "-p", dll)
    imports = re.findall(r"DLL Name: (\S+)", headers)
    if not imports:
        problems.append(f"no import table found: is {dll} a PE image?")
    problems += [f"imports {name}" for name in imports
                 if name.lower() not in ("kernel32.dll", "msvcrt.dll")]

    rows = {name: int(ordinal) for name, ordinal in ROW.findall(open(table).read())}
    exported = {}
    export_block = headers.split("Export Table:", 1)[1] if "Export Table:" in headers else ""
    for ordinal, name in re.findall(r"^\s+(\d+)\s+0x[0-9a-f]+\s+(\S+)$", export_block, re.M):
        exported[name] = int(ordinal)
    for name, ordinal in sorted(exported.items(), key=lambda e: e[1]):
        if name not in rows:
            problems.append(f"exports {name} (ordinal {ordinal}), which the export table lacks")
        elif rows[name] != ordinal:
            problems.append(f"exports {name} at ordinal {ordinal}, not at {rows[name]}")
    problems += [f"lacks the export {name}" for name in rows if name not in exported]

    image = symbols(objdump, dll)
    for known in ("OpenADCom", "CutPaper"):
        if not any(re.fullmatch(f"_?{known}(@[0-9]+)?", s) for s in image):
            problems.append(f"symbol table lacks {known}: stripped? the check below would see "
                            "nothing")
    allowed = set()
    for line in open(inputs):
        kind, _, path = line.strip().partition(" ")
        if kind in ("library", "runtime"):
            allowed |= symbols(objdump, path)
    if not allowed:
        problems.append(f"{inputs} names no input")
    problems += [f"holds {name}, which neither the library nor the runtime has"
                 for name in sorted(image - allowed) if not LINKER_MADE.match(name)]

    if problems:
        print(f"{dll} carries what it should not:\n  " + "\n  ".join(problems))
        return 1
    print(f"{dll}: imports {len(imports)} DLLs (KERNEL32, msvcrt), exports the table's "
          f"{len(rows)} names, holds only the library's and the runtime's symbols")
    return 0


if __name__ == "__main__":
    sys.exit(main())
