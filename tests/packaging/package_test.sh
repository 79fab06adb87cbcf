#!/usr/bin/env bash
# The Debian package for real: built by scripts/package.sh, checked by lintian,
# its file list, metadata and launcher validated, then installed, upgraded and
# purged with apt-get in a throwaway root of the test's own: an overlay over
# this machine's root in a mount namespace of its own, so that everything
# apt-get and the package write lands in the test's folder and this
# machine's system stays as it was. There, as a user of the root's own:
# `nalvero --version`, the launcher starting the user's copy on an Xvfb of
# the test's (its first run writes the settings there), an upgrade that
# refreshes the copy and keeps the settings, and a purge that leaves them.
#   package_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d -t nalvero-package-test.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

step() { echo "== $* (at ${SECONDS}s)"; }
step build
NALVERO_NO_DEPS=1 JOBS=${JOBS:-4} "$source_dir/scripts/package.sh" "$work/out" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "the package did not build"; }
deb=$work/out/nalvero_1.3_amd64.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"

step lintian
lintian --fail-on error,warning --info "$deb" "$work/out/nalvero_1.3_amd64.changes" 2>&1 | grep -v "root privileges" || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"

step what it installs
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort >"$work/files"
{
  for f in /usr/bin/nalvero /usr/lib/nalvero/nalvero.bin /usr/lib/nalvero/nalvero.svg /usr/lib/nalvero/pomoc.html \
           /usr/lib/udev/rules.d/70-nalvero-uinput.rules /usr/share/applications/nalvero.desktop \
           /usr/share/doc/nalvero/changelog.gz /usr/share/doc/nalvero/copyright \
           /usr/share/icons/hicolor/scalable/apps/nalvero.svg /usr/share/man/man1/nalvero.1.gz \
           /usr/share/metainfo/org.nalvero.Nalvero.metainfo.xml /usr/share/lintian/overrides/nalvero; do
    echo "$f"
  done
  for side in 16 22 24 32 48 64 128 256; do echo "/usr/share/icons/hicolor/${side}x${side}/apps/nalvero.png"; done
} | LC_ALL=C sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the file list differs"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libqt6serialport6 libxtst6 qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
for tool in gtest gmock benchmark clang llvm valgrind xvfb; do
  [[ $depends != *"$tool"* ]] || fail "Depends names the test tool $tool: $depends"
done
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate --no-net "$work/tree/usr/share/metainfo/org.nalvero.Nalvero.metainfo.xml"
desktop-file-validate "$work/tree/usr/share/applications/nalvero.desktop"
for side in 16 256; do
  file "$work/tree/usr/share/icons/hicolor/${side}x${side}/apps/nalvero.png" | grep -q "PNG image data, $side x $side" ||
    fail "the ${side}px icon is not a ${side}x${side} PNG"
done
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/tree/usr/share/man/man1/nalvero.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page: $man_warnings"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$work/tree/usr/share/doc/nalvero/copyright" || fail "copyright is not machine-readable"

# A newer build of the same package: another version, and a help page that
# differs, so that the user's copy has something to bring up to date.
dpkg-deb -R "$deb" "$work/newer"
sed -i 's/^Version: .*/Version: 1.3+test1/' "$work/newer/DEBIAN/control"
echo "<!-- newer build -->" >>"$work/newer/usr/lib/nalvero/pomoc.html"
(cd "$work/newer" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb -b --root-owner-group "$work/newer" "$work/out/nalvero_1.3+test1_amd64.deb" >/dev/null

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing needs root for a throwaway root (an overlay in a mount namespace); built and checked only"
  exit 77
fi

step installed in a throwaway root
root=$work/root
mkdir -p "$root"/{upper,work,merged}
cat >"$work/inside.sh" <<'INSIDE'
#!/bin/bash
# In the throwaway root, as its root.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
apt() { apt-get -o Debug::NoLocking=1 -y --no-install-recommends "$@" >>/apt.log 2>&1 || { tail -30 /apt.log; fail "apt-get $*"; }; }

apt install /pkgs/nalvero_1.3_amd64.deb
[ "$(dpkg-query -W -f='${Status} ${Version}' nalvero)" = "install ok installed 1.3" ] || fail "not installed"
useradd -m -s /bin/bash ala
as_ala() { runuser -u ala -- env -i HOME=/home/ala PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/run-ala \
             DISPLAY=:$display QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus "$@"; }
mkdir -m 700 /tmp/run-ala && chown ala: /tmp/run-ala
display=
[ "$(as_ala nalvero --version)" = "Nalvero 1.3" ] || fail "nalvero --version"
help=$(as_ala nalvero --help)
[[ $help == *"~/.local/opt/nalvero, where the settings file then lives"* ]] || fail "nalvero --help: $help"
[[ $help == *"/usr/lib/udev/rules.d/70-nalvero-uinput.rules"* ]] || fail "--help names no installed rule: $help"
[ ! -e /home/ala/.local/opt ] || fail "--version or --help made the program folder"

# The display number free here, chosen by Xvfb: the root shares the machine's
# abstract socket names, so a fixed number could be another test's.
Xvfb -displayfd 9 -nolisten tcp -screen 0 800x600x24 9>/xvfb.display >/xvfb.log 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q '^[0-9][0-9]*$' /xvfb.display 2>/dev/null && break; sleep 0.1; done
display=$(cat /xvfb.display)
[ -n "$display" ] && [ -S /tmp/.X11-unix/X$display ] || fail "Xvfb did not start: $(cat /xvfb.log)"

folder=/home/ala/.local/opt/nalvero
defaults=$'COM1\r\nMODE1\r\n0\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125'
# A port map, so that there is a port to choose; the device is never opened on a first run.
as_ala mkdir -p "$folder"
as_ala sh -c "echo COM1=/dev/nalvero-test-no-device >$folder/nalvero.ports"
driver() { for p in /proc/[0-9]*; do [ "$(readlink "$p/exe" 2>/dev/null)" = "$folder/nalvero.bin" ] && echo "${p#/proc/}"; done; }
launch() {
  as_ala gio launch /usr/share/applications/nalvero.desktop >>/launch.log 2>&1 || fail "gio launch: $(cat /launch.log)"
  for _ in $(seq 200); do [ -n "$(driver)" ] && "$@" && return 0; sleep 0.1; done
  fail "the launcher's driver did not come up: $(cat /launch.log)"
}
stop_driver() { local p; for p in $(driver); do kill -KILL "$p"; done; for _ in $(seq 100); do [ -z "$(driver)" ] && return; sleep 0.1; done; fail "the driver did not end"; }
first_run_done() { [ "$(cat "$folder/nalvero.cfg" 2>/dev/null)" = "$defaults" ]; }

launch first_run_done
cmp -s /usr/lib/nalvero/nalvero.bin "$folder/nalvero.bin" || fail "the copy is not the installed program"
[ "$(stat -c %U "$folder/nalvero.bin")" = ala ] || fail "the copy is not the user's"
stop_driver
echo "first run: settings written in $folder"

apt install /pkgs/nalvero_1.3+test1_amd64.deb
[ "$(dpkg-query -W -f='${Version}' nalvero)" = "1.3+test1" ] || fail "not upgraded"
# A link in the copy's place is replaced, never written through.
as_ala sh -c "echo keep >/home/ala/outside && ln -sf /home/ala/outside $folder/nalvero.svg"
as_ala nalvero --version >/dev/null
! cmp -s /usr/lib/nalvero/pomoc.html "$folder/pomoc.html" || fail "--version refreshed the copy"
refreshed() { cmp -s /usr/lib/nalvero/pomoc.html "$folder/pomoc.html"; }
launch refreshed
[ "$(cat "$folder/nalvero.cfg")" = "$defaults" ] || fail "the upgrade changed the settings"
[ "$(cat "$folder/nalvero.ports")" = "COM1=/dev/nalvero-test-no-device" ] || fail "the upgrade changed the port map"
[ "$(cat /home/ala/outside)" = keep ] && [ ! -L "$folder/nalvero.svg" ] || fail "the refresh went through a link"
cmp -s /usr/lib/nalvero/nalvero.svg "$folder/nalvero.svg" || fail "the icon was not refreshed"
stop_driver
echo "upgrade: the copy refreshed, the settings kept"

# A program folder laid out from the sources is that install's own: its
# program runs, and nothing is copied over it.
useradd -m -s /bin/bash bob
runuser -u bob -- sh -c 'mkdir -p ~/.local/opt/nalvero && cd ~/.local/opt/nalvero && touch nalvero.installed &&
  printf "#!/bin/sh\necho from the source install\n" >nalvero.bin && chmod 755 nalvero.bin'
[ "$(runuser -u bob -- env -i HOME=/home/bob PATH=/usr/bin:/bin nalvero)" = "from the source install" ] ||
  fail "the source install's program did not run"
[ ! -e /home/bob/.local/opt/nalvero/pomoc.html ] || fail "the package's files were copied over a source install"

apt purge nalvero
dpkg-query -W -f='${Status}' nalvero 2>/dev/null | grep -q 'install ok' && fail "still installed"
for gone in /usr/bin/nalvero /usr/lib/nalvero /usr/lib/udev/rules.d/70-nalvero-uinput.rules; do
  [ ! -e "$gone" ] || fail "$gone stays after the purge"
done
[ "$(cat "$folder/nalvero.cfg")" = "$defaults" ] || fail "the purge took the user's settings"
echo "purge: the package gone, the user's settings stay"
INSIDE
chmod 755 "$work/inside.sh"
mkdir -p "$root/pkgs"
cp "$work/out/nalvero_1.3_amd64.deb" "$work/out/nalvero_1.3+test1_amd64.deb" "$root/pkgs/"

host_state() { dpkg-query -W -f='${Status} ${Version}' nalvero 2>/dev/null || true; ls -d /usr/lib/nalvero /usr/bin/nalvero 2>/dev/null || true; }
before=$(host_state)
unshare --mount --propagation private bash -euc '
  root=$1
  m=$root/merged
  mount -t overlay overlay -o "lowerdir=/,upperdir=$root/upper,workdir=$root/work" "$m"
  mount -t proc proc "$m/proc"
  mount -t tmpfs -o mode=755 tmpfs "$m/dev"
  for node in null zero full random urandom tty; do
    touch "$m/dev/$node"
    mount --bind "/dev/$node" "$m/dev/$node"
  done
  mkdir "$m/dev/shm" "$m/dev/pts" && mount -t tmpfs -o mode=1777 tmpfs "$m/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$m/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$m/run"
  mkdir -p "$m/pkgs" && mount --bind "$root/pkgs" "$m/pkgs"
  cp "$2" "$m/inside.sh"
  chroot "$m" /inside.sh
' bash "$root" "$work/inside.sh" || fail "in the throwaway root"
[ "$(host_state)" = "$before" ] || fail "this machine's system changed: $(host_state)"
echo "PASS (${SECONDS}s)"
