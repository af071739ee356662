#!/usr/bin/python3
"""Prints the CPU the client uses while its window sits idle, per thread.

The main thread should block in WaitMessage (close to 0 %); the render thread
paces itself with sleeps and shows its own share.

usage: bench/idle_cpu.py [seconds]   (needs DISPLAY, WINEPREFIX, a build in build/x86_64)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("LUMI_BUILD_DIR", os.path.join(ROOT, "build", "x86_64"))
WINE64 = os.environ.get("WINE64", "/usr/lib/wine/wine64")
TICK = os.sysconf("SC_CLK_TCK")
CONFIG = ('<?xml version="1.0"?><config><window x="10" y="10" restype="{r}" cleartype="1"/>'
          '<output fullscreen="0"/><input kbd="0" mouse="0" joystick="0"/>'
          '<sensitive mouse="1"/><server ip="127.0.0.1"/></config>')


def thread_times(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out[int(tid)] = (name, int(fields[11]) + int(fields[12]))
    return out


def measure(restype, seconds):
    work = tempfile.mkdtemp(prefix="lumi_idle_")
    for name in os.listdir(BUILD):
        if name == "lumivane.exe" or name.lower().endswith(".dll"):
            shutil.copy(os.path.join(BUILD, name), work)
    shutil.copytree(os.path.join(ROOT, "res"), os.path.join(work, "res"))
    with open(os.path.join(work, "config.xml"), "w") as f:
        f.write(CONFIG.format(r=restype))
    proc = subprocess.Popen([WINE64, "lumivane.exe"], cwd=work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(4)  # start-up and the menu's fade-in
        before = thread_times(proc.pid)
        t0 = time.time()
        time.sleep(seconds)
        after = thread_times(proc.pid)
        wall = time.time() - t0
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    rows = []
    for tid, (name, ticks) in after.items():
        used = (ticks - before.get(tid, (name, 0))[1]) / TICK
        rows.append((tid == proc.pid, 100.0 * used / wall, tid, name))
    rows.sort(reverse=True)
    print(f"restype {restype}: CPU per thread over {wall:.1f}s idle")
    for is_main, pct, tid, name in rows:
        if is_main or pct >= 0.5:
            print(f"  {'main' if is_main else 'thread':6} {tid:7} {name:16} {pct:6.1f} %")
    print(f"  total {sum(r[1] for r in rows):6.1f} %")


if __name__ == "__main__":
    secs = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
    for r in (3, 0):
        measure(r, secs)
