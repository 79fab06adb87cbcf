#!/usr/bin/env python3
"""A soak of the driver: the driver (a build's nalvero.bin) against devsim on a
pseudo-terminal, on an Xvfb of its own with a tray host, episode after episode
with faults: X server pauses (SIGSTOP/SIGCONT of that Xvfb only), driver
freezes (SIGSTOP of the driver it started), floods, noise, split records,
restart records, unplug and replug (also during a freeze), idle socket
floods and second starts. Each episode ends with the frames stopped, a check
that no button is held, SIGTERM and exit code 0.

usage: bench/soak.py BUILD_DIR MINUTES LOG_JSONL [--sanitize]
Only processes this script started are signalled, by their pid.
"""
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

build, minutes, log_path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
sanitize = "--sanitize" in sys.argv
devsim = os.path.join(build, "tools/devsim/devsim")
program = os.path.join(build, "app/nalvero.bin")
settings_text = "COM1\r\nMODE1\r\n0\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125"
rng = random.Random(int(os.environ.get("SOAK_SEED", "20")))

# ---- X: the server, a tray host, the button mask ------------------------------------
r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                         "-noreset"], pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        process_group=0)  # paused; see the driver's below
os.close(w)
number = b""
while not number.endswith(b"\n"):
    c = os.read(r, 1)
    if not c:
        sys.exit("Xvfb did not start")
    number += c
os.close(r)
display = ":" + number.decode().strip()
base_env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                DBUS_SESSION_BUS_ADDRESS="unix:path=/dev/null/no-session-bus")
for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
    base_env.pop(name, None)
if sanitize:
    base_env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1:strict_string_checks=0"
    base_env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "lsan.supp")
    base_env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64"],
                        env=base_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                              ctypes.POINTER(ctypes.c_ulong)] + [ctypes.POINTER(ctypes.c_int)] * 4 + [
                                 ctypes.POINTER(ctypes.c_uint)]
xd = x11.XOpenDisplay(display.encode())
root = x11.XDefaultRootWindow(xd)


def buttons():
    a, b = ctypes.c_ulong(), ctypes.c_ulong()
    i = [ctypes.c_int() for _ in range(4)]
    mask = ctypes.c_uint()
    x11.XQueryPointer(xd, root, ctypes.byref(a), ctypes.byref(b), *[ctypes.byref(v) for v in i], ctypes.byref(mask))
    return mask.value & (0x100 | 0x200 | 0x400)


def wait_until(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def proc_figures(pid):
    try:
        status = open("/proc/%d/status" % pid).read()
        rss = int([l for l in status.splitlines() if l.startswith("VmRSS:")][0].split()[1])
        threads = int([l for l in status.splitlines() if l.startswith("Threads:")][0].split()[1])
        fds = len(os.listdir("/proc/%d/fd" % pid))
        stat = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        ticks = int(stat[11]) + int(stat[12])
        return {"rss_kb": rss, "threads": threads, "fds": fds, "cpu_ticks": ticks}
    except (OSError, IndexError):
        return None


class Devsim:
    def __init__(self, folder, options):
        self.lines = []
        self.p = subprocess.Popen([devsim, "--program-dir", folder] + options, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)
        os.set_blocking(self.p.stdout.fileno(), False)

    def pump(self):
        try:
            while True:
                line = self.p.stdout.readline()
                if not line:
                    break
                self.lines.append(line.rstrip("\n"))
        except (BlockingIOError, ValueError):
            pass

    def count(self, prefix):
        self.pump()
        return sum(1 for l in self.lines if l.startswith(prefix))

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def pause(pid, seconds):
    os.kill(pid, signal.SIGSTOP)
    time.sleep(seconds)
    os.kill(pid, signal.SIGCONT)


KINDS = ["xpause", "freeze", "flood", "restart", "replug", "replug-frozen", "clients", "shown-xpause"]
episodes = []
deadline = time.monotonic() + minutes * 60
n = 0
log = open(log_path, "w")
while time.monotonic() < deadline:
    n += 1
    kind = KINDS[(n - 1) % len(KINDS)] if n <= len(KINDS) else rng.choice(KINDS)
    folder = tempfile.mkdtemp(prefix="nalvero-soak-")
    os.mkdir(folder + "/run", 0o700)
    exe = folder + "/nalvero.bin"
    shutil.copy2(program, exe)
    for extra in ("pomoc.html", "nalvero.svg"):
        src = os.path.join(os.path.dirname(program), extra)
        if os.path.exists(src):
            shutil.copy2(src, folder)
    open(folder + "/nalvero.cfg", "w", newline="").write(settings_text)
    frames = rng.randint(250, 450)
    opts = ["--sweep", "8", "--blink-every", "1", "--frames", str(frames)]
    if kind == "flood":
        opts += ["--flood", str(rng.randint(100, 2000)), "--noise", "--split-records"]
    if kind == "restart":
        opts += ["--restart-after", str(rng.randint(20, 120)), "--noise"]
    if kind.startswith("replug"):
        opts += ["--hangup-after", str(rng.randint(60, 150)), "--come-back-after", str(rng.choice([0, 200, 500, 1500]))]
    sim = Devsim(folder, opts)
    if not wait_until(lambda: os.path.exists(folder + "/nalvero.ports") and sim.count("port ") > 0, 10):
        sys.exit("devsim did not start")
    env = dict(base_env, HOME=folder, XDG_CONFIG_HOME=folder + "/config", XDG_RUNTIME_DIR=folder + "/run")
    err = open(folder + "/driver.err", "w")
    # A group of its own: a frozen process in an orphaned group (the soak run
    # in the background) is hung up by the kernel when another member ends.
    driver = subprocess.Popen([exe], env=env, stdout=err, stderr=err, process_group=0)
    record = {"episode": n, "kind": kind, "options": " ".join(opts)}
    problems = []
    if not wait_until(lambda: sim.count("ack") >= 1, 30):
        problems.append("no handshake")
    figures = [proc_figures(driver.pid)]
    try:
        if kind in ("xpause", "shown-xpause", "freeze", "flood", "restart", "replug-frozen", "clients"):
            if kind == "shown-xpause":
                second = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if second.wait(30) != 0:
                    problems.append("second start exit %s" % second.returncode)
            for _ in range(2):
                time.sleep(rng.uniform(0.5, 3.0))
                if kind in ("xpause", "shown-xpause"):
                    pause(xvfb.pid, rng.uniform(2.0, 4.0))
                elif kind in ("freeze", "replug-frozen"):
                    pause(driver.pid, rng.uniform(1.0, 3.5))
                elif kind == "clients":
                    path = [folder + "/run/" + f for f in os.listdir(folder + "/run") if f.endswith(".socket")]
                    conns = []
                    for _ in range(200):
                        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        s.settimeout(0.2)
                        try:
                            s.connect(path[0])
                            conns.append(s)
                        except OSError:
                            s.close()
                    second = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    if second.wait(30) != 0:
                        problems.append("second start under a flood exit %s" % second.returncode)
                    record["clients_connected"] = record.get("clients_connected", 0) + len(conns)
                    for s in conns:
                        s.close()
                figures.append(proc_figures(driver.pid))
        if kind.startswith("replug"):
            if not wait_until(lambda: sim.count("back") >= 1, 60):
                problems.append("device never came back")
            elif not wait_until(lambda: sim.count("ack") >= 2, 30):
                problems.append("device not started again after the replug")
        if not wait_until(lambda: sim.count("frames-done") >= 1, 120):
            problems.append("frames not done")
        # The last release comes 300 ms after the last press at most.
        if not wait_until(lambda: buttons() == 0, 10):
            problems.append("button held after the frames: mask 0x%x" % buttons())
        figures.append(proc_figures(driver.pid))
        before = proc_figures(driver.pid)
        time.sleep(2.0)
        after = proc_figures(driver.pid)
        if before and after:
            record["idle_cpu_ticks_2s"] = after["cpu_ticks"] - before["cpu_ticks"]
        if driver.poll() is not None:
            problems.append("driver ended by itself: %s" % driver.returncode)
        else:
            driver.send_signal(signal.SIGTERM)
            try:
                code = driver.wait(30)
                if code != 0:
                    problems.append("exit code %s after SIGTERM" % code)
            except subprocess.TimeoutExpired:
                problems.append("SIGTERM did not end it")
                driver.kill()
                driver.wait()
        if buttons() != 0:
            problems.append("button held after the end")
    finally:
        if driver.poll() is None:
            driver.kill()
            driver.wait()
        sim.stop()
        err.close()
    text = open(folder + "/driver.err").read()
    for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"):
        if marker in text:
            problems.append("sanitizer: " + marker)
    record["figures"] = [f for f in figures if f]
    record["problems"] = problems
    record["devsim_dropped"] = sim.count("dropped")
    log.write(json.dumps(record) + "\n")
    log.flush()
    if not problems:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        record["kept"] = folder
    print(n, kind, "OK" if not problems else problems, flush=True)

tray.terminate()
tray.wait()
xvfb.terminate()
xvfb.wait()
