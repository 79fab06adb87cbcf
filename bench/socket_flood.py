#!/usr/bin/env python3
"""The driver's CPU while 249 local clients hold its one-driver socket open,
under a limit of 256 descriptors (prlimit --nofile=256). usage: bench/socket_flood.py BUILD"""
import os, socket, subprocess, sys, tempfile, time, signal, shutil
build = sys.argv[1]
r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24", "-nolisten", "tcp"], pass_fds=[w],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
num = b""
while not num.endswith(b"\n"):
    num += os.read(r, 1)
display = ":" + num.decode().strip()
folder = tempfile.mkdtemp(prefix="nalvero-flood-")
os.mkdir(folder + "/run", 0o700)
shutil.copy2(build + "/app/nalvero.bin", folder)
sim = subprocess.Popen([build + "/tools/devsim/devsim", "--program-dir", folder, "--sensors", "300,300,300,300"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not os.path.exists(folder + "/nalvero.ports"):
    time.sleep(0.05)
open(folder + "/nalvero.cfg", "w", newline="").write(
    "COM1\r\nMODE1\r\n0\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125")
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=folder, XDG_CONFIG_HOME=folder + "/config",
           XDG_RUNTIME_DIR=folder + "/run", DBUS_SESSION_BUS_ADDRESS="unix:path=/dev/null/x")
driver = subprocess.Popen(["prlimit", "--nofile=256", folder + "/nalvero.bin"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(3)
def ticks(pid):
    st = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(st[11]) + int(st[12])
pid = driver.pid  # prlimit execs the program in place
sock = [folder + "/run/" + f for f in os.listdir(folder + "/run") if f.endswith(".socket")][0]
conns = []
for _ in range(249):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(0.2)
    try:
        s.connect(sock); conns.append(s)
    except OSError:
        s.close()
t0 = ticks(pid); time.sleep(5); t1 = ticks(pid)
fds = len(os.listdir("/proc/%d/fd" % pid))
start = time.monotonic()
second = subprocess.run([folder + "/nalvero.bin"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        timeout=60)
took = time.monotonic() - start
print("connected %d of 249; driver CPU over 5 s with them open: %d ticks (%d Hz); descriptors %d; "
      "second start exit %d after %.2f s" % (len(conns), t1 - t0, os.sysconf("SC_CLK_TCK"), fds, second.returncode, took))
for s in conns:
    s.close()
driver.send_signal(signal.SIGTERM)
print("SIGTERM: exit", driver.wait(30))
sim.terminate(); sim.wait(); xvfb.terminate(); xvfb.wait()
shutil.rmtree(folder, ignore_errors=True)
