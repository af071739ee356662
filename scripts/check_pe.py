#!/usr/bin/python3
"""Checks a built program: its PE kind and machine, and that every DLL it (or a
DLL shipped beside it) imports is a Windows system DLL or lies in the folder.

usage: check_pe.py PROGRAM PE32|PE32+ FOLDER
"""
import os
import struct
import sys

MACHINES = {"PE32": (0x10B, 0x14C, "i386"), "PE32+": (0x20B, 0x8664, "x86-64")}

# What every supported Windows installation provides.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "ws2_32.dll", "winmm.dll", "d2d1.dll", "dwrite.dll", "windowscodecs.dll",
    "dinput8.dll", "dsound.dll", "msvcrt.dll", "bcrypt.dll", "secur32.dll", "crypt32.dll",
    "shlwapi.dll", "comctl32.dll", "comdlg32.dll", "version.dll", "iphlpapi.dll", "ntdll.dll",
    "mfplat.dll", "psapi.dll", "user32.dll", "imm32.dll", "setupapi.dll", "dxgi.dll",
}


def read_pe(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        raise ValueError(f"{path}: not an MZ file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: no PE signature")
    machine, nsections = struct.unpack_from("<HH", data, pe + 4)
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    import_rva = struct.unpack_from("<I", data, dirs + 8)[0]
    sections = []
    sec = opt + opt_size
    for i in range(nsections):
        vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, sec + 40 * i + 8)
        sections.append((vaddr, max(vsize, rsize), raddr))

    def offset(rva):
        for vaddr, size, raddr in sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raddr
        raise ValueError(f"{path}: rva {rva:#x} outside sections")

    imports = []
    if import_rva:
        off = offset(import_rva)
        while True:
            name_rva = struct.unpack_from("<I", data, off + 12)[0]
            if name_rva == 0:
                break
            n = offset(name_rva)
            imports.append(data[n:data.index(b"\0", n)].decode("ascii").lower())
            off += 20
    return magic, machine, imports


def main():
    program, kind, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    want_magic, want_machine, label = MACHINES[kind]
    magic, machine, _ = read_pe(program)
    if (magic, machine) != (want_magic, want_machine):
        sys.exit(f"{program}: expected {kind} {label}, found magic {magic:#x} machine {machine:#x}")
    shipped = {name.lower(): os.path.join(folder, name) for name in os.listdir(folder)
               if name.lower().endswith(".dll")}
    todo, seen, problems = [program], set(), []
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        m, mach, imports = read_pe(path)
        if (m, mach) != (want_magic, want_machine):
            problems.append(f"{os.path.basename(path)} is not {kind} {label}")
        for dll in imports:
            if dll in shipped:
                todo.append(shipped[dll])
            elif dll not in SYSTEM_DLLS and not dll.startswith("api-ms-win-"):
                problems.append(f"{os.path.basename(path)} imports {dll}, neither a system DLL nor shipped")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{os.path.basename(program)}: {kind} {label}; imports resolved "
          f"({len(seen) - 1} shipped DLLs used)")


if __name__ == "__main__":
    main()
