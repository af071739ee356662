#!/usr/bin/python3
"""Checks the licences of a shipped folder (and of its zip) against what it
ships: licenses/ holds FFmpeg's LGPL 2.1 text and notice, TinyXML's zlib
licence and the notices of the mingw-w64 runtime linked into the program; the notice names exactly the FFmpeg DLLs of the folder, the FFmpeg
version and configure line they were built with, as the DLLs themselves record
them, and a Debian source package of that version; and every one of those
DLLs reports itself an LGPL 2.1 build, so the shipped licence is the right one.

usage: check_licenses.py FOLDER [ZIP]
"""
import os
import re
import sys
import zipfile

# The wording of FFmpeg's configure for a build without GPL, version 3 or
# non-free parts: the only one COPYING.LGPLv2.1 covers.
LGPL_BUILD = b"LGPL version 2.1 or later"

# Each FFmpeg library holds "lib<name> license: <licence>" (its *_license());
# all but libswscale also "FFmpeg version <version>".
LICENCE_STRING = re.compile(rb"lib[a-z]+ license: ([\x20-\x7e]*)\0")
VERSION_STRING = re.compile(rb"FFmpeg version ([\x21-\x7e]+)\0")

# Phrases each licence text must hold, compared with runs of white space as
# one space.
TEXTS = {
    "FFmpeg-COPYING.LGPLv2.1.txt": ["GNU LESSER GENERAL PUBLIC LICENSE Version 2.1, February 1999"],
    "FFmpeg-LICENSE.md": ["GNU Lesser General Public License version 2.1 or later"],
    "TinyXML.txt": [
        "Upstream-Name: TinyXml",
        "This software is provided 'as-is', without any express or implied warranty.",
        "Permission is granted to anyone to use this software for any purpose, including commercial "
        "applications, and to alter it and redistribute it freely, subject to the following restrictions:",
        "This notice may not be removed or altered from any source distribution.",
    ],
    "mingw-w64.txt": [
        "Files: mingw-w64-libraries/winpthreads/* Copyright: 2011-2016 mingw-w64 project License: expat",
        "Permission is hereby granted, free of charge, to any person obtaining a copy",
    ],
}
NOTICE = "FFmpeg.txt"


def flat(text):
    return " ".join(text.split())


def notice_value(notice, pattern, what, problems):
    m = re.search(pattern, notice, re.M)
    if not m:
        problems.append(f"{NOTICE} names no {what}")
        return None
    return m.group(1)


def check_ffmpeg(folder, notice, problems):
    dlls = notice_value(notice, r"^DLLs:\s+(.+)$", "DLLs", problems)
    version = notice_value(notice, r"^Version:\s+FFmpeg (\S+)$", "FFmpeg version", problems)
    debian = notice_value(notice, r"^\s+apt-get source ffmpeg=(\S+)$", "Debian source package", problems)
    configure = notice_value(notice, r"^\s+\./configure (.+)$", "configure line", problems)
    if None in (dlls, version, debian, configure):
        return

    # Debian's version is [epoch:]upstream-revision.
    upstream = re.sub(r"-[^-]*$", "", re.sub(r"^\d+:", "", debian))
    if upstream != version:
        problems.append(f"{NOTICE}: Debian package ffmpeg {debian} is not FFmpeg {version}")

    ffmpeg = {}
    for name in sorted(os.listdir(folder)):
        if name.lower().endswith(".dll"):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            if LICENCE_STRING.search(data):
                ffmpeg[name] = data
    if not ffmpeg:
        problems.append(f"no FFmpeg DLL in {folder}")
    if sorted(dlls.split()) != sorted(ffmpeg):
        problems.append(f"{NOTICE} names the DLLs {dlls}; the folder holds FFmpeg's {' '.join(ffmpeg)}")

    # The whole recorded line: it ends the C string, and starts with an option
    # that no other option (and its separating space) stands before. What
    # precedes the string may be any bytes, printable ones too.
    if not configure.startswith("--"):
        problems.append(f"{NOTICE}: the configure line does not start with an option")
    configured = re.compile(rb"(?<! )" + re.escape(configure.encode()) + rb"\0")
    versions = set()
    for name, data in ffmpeg.items():
        licences = set(LICENCE_STRING.findall(data))
        if licences != {LGPL_BUILD}:
            problems.append(f"{name} is licensed {b', '.join(licences).decode()}, not {LGPL_BUILD.decode()}")
        if not configured.search(data):
            problems.append(f"{name} was not configured with the line in {NOTICE}")
        versions |= {v.decode() for v in VERSION_STRING.findall(data)}
    if versions != {version}:
        problems.append(f"the DLLs are FFmpeg {', '.join(sorted(versions)) or '(no version)'}, "
                        f"{NOTICE} names {version}")


def check_zip(path, licences, problems):
    with zipfile.ZipFile(path) as z:
        names = {n.split("/", 1)[1]: n for n in z.namelist() if "/" in n}
        for name in sorted(os.listdir(licences)):
            inner = "licenses/" + name
            with open(os.path.join(licences, name), "rb") as f:
                if inner not in names or z.read(names[inner]) != f.read():
                    problems.append(f"{os.path.basename(path)} lacks {inner} as in the folder")


def main():
    folder = sys.argv[1]
    licences = os.path.join(folder, "licenses")
    problems = []
    for name, phrases in list(TEXTS.items()) + [(NOTICE, [])]:
        path = os.path.join(licences, name)
        if not os.path.isfile(path):
            problems.append(f"no licenses/{name}")
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        problems += [f"licenses/{name} lacks \"{p}\"" for p in phrases if flat(p) not in flat(text)]
        if name == NOTICE:
            check_ffmpeg(folder, text, problems)
    if len(sys.argv) > 2 and os.path.isdir(licences):
        check_zip(sys.argv[2], licences, problems)
    if problems:
        sys.exit("\n".join(problems))
    print(f"{os.path.basename(folder)}: licences of FFmpeg (LGPL 2.1 or later), TinyXML (zlib) and the "
          f"mingw-w64 runtime match what is shipped")


if __name__ == "__main__":
    main()
