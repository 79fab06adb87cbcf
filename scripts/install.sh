#!/usr/bin/env bash
# Installs Nalvero for the user who runs it:
#   scripts/install.sh [PREFIX]
# builds a Release, lays out the program folder PREFIX (default
# ~/.local/opt/nalvero) with `cmake --install`, adds the launcher to the
# applications menu and the icon to the user's icon theme, puts uninstall.sh
# into the folder, and prints the two steps that need an administrator.
# Installing again, also after the folder was moved, brings the folder and the
# launcher up to date. It needs only the packages of a Release build
# (scripts/install-deps.sh --release installs those that are missing).
#   JOBS               how many build jobs at once (default: all processors)
#   NALVERO_BUILD_DIR  install from this build folder, already built, instead
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/layout.sh"

usage() {
  sed -n '2,12s/^# \{0,1\}//p' "$0"
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
esac
if [ $# -gt 1 ]; then
  echo "install: one folder at most (install.sh --help tells more)" >&2
  exit 2
fi
prefix=${1:-$HOME/.local/opt/nalvero}
check_given_folder "$prefix" install || exit 2
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "install: run this as the user who will use Nalvero, not through sudo:" >&2
  echo "         the program writes its settings into its own folder and the launcher is per user" >&2
  exit 1
fi

if [ -n "${NALVERO_BUILD_DIR:-}" ]; then
  build=$NALVERO_BUILD_DIR
else
  build=$source_dir/build/release
  "$source_dir/scripts/install-deps.sh" --release
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNALVERO_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target nalvero
fi

case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
made=()
mapfile -t made < <(missing_folders "$prefix")
made_now=${#made[@]}
mkdir -p -- "$prefix"
given=$prefix
prefix=$(physical_folder "$prefix")
check_given_folder "$prefix" install || { [ "$made_now" -eq 0 ] || rmdir -- "$given" 2>/dev/null; exit 2; }
manifest=$prefix/$manifest_name
old_files=()
if [ -f "$manifest" ] && [ ! -L "$manifest" ]; then
  mapfile -t old_files <"$manifest"
fi
if [ -f "$prefix/$made_name" ] && [ ! -L "$prefix/$made_name" ]; then
  mapfile -t -O "${#made[@]}" made <"$prefix/$made_name"
fi

# The folder's files laid out in a stage inside it first, then moved into
# place one by one: a symbolic link in the folder where the layout has a
# folder or a file is replaced, never written through.
stage=$(mktemp -d "$prefix/.nalvero-install.XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
if ! log=$(cmake --install "$build" --prefix "$stage" 2>&1); then
  echo "$log" >&2
  rm -rf -- "$stage"
  [ "$made_now" -eq 0 ] || rmdir -- "$prefix" 2>/dev/null || true # when it was made for this install
  exit 1
fi
mkdir -p "$stage/share/nalvero"
install -m 755 "$source_dir/scripts/uninstall.sh" "$stage/uninstall.sh"
install -m 644 "$source_dir/scripts/layout.sh" "$stage/share/nalvero/layout.sh"
[ -x "$stage/nalvero.bin" ] || { echo "install: $build holds no nalvero.bin to install" >&2; exit 1; }
files=()
mapfile -t files < <(cd "$stage" && find . ! -type d -printf '%P\n' | LC_ALL=C sort)
for f in "${files[@]}"; do
  real_folders_for "$prefix" "$f"
  mv -fT -- "$stage/$f" "$prefix/$f"
done
rm -rf -- "$stage"
trap - EXIT
rm -f -- "$manifest.new"
printf '%s\n' "${files[@]}" >"$manifest.new"
mv -fT -- "$manifest.new" "$manifest"

# Files of an earlier version that this one no longer has.
for old in "${old_files[@]}"; do
  safe_relative "$old" || continue
  keep=no
  for f in "${files[@]}"; do
    [ "$f" = "$old" ] && keep=yes && break
  done
  [ $keep = yes ] || remove_inside "$prefix" "$old"
done

launcher=$(launcher_path)
mapfile -t -O "${#made[@]}" made < <(missing_folders "$(dirname "$launcher")")
mkdir -p "$(dirname "$launcher")"
cat >"$launcher.new" <<DESKTOP
[Desktop Entry]
Type=Application
Version=1.0
Name=Nalvero
Name[pl]=Nalvero
GenericName=Head mouse driver
GenericName[pl]=Sterownik myszy sterowanej głową
Comment=Steer the mouse pointer with your head and click with your eyes
Comment[pl]=Sterowanie wskaźnikiem myszy ruchem głowy i klikanie oczami
Exec=$(desktop_exec "$prefix/nalvero.bin")
Icon=nalvero
Terminal=false
Categories=Utility;Accessibility;
Keywords=mouse;head;pointer;eyes;mysz;głowa;wskaźnik;oczy;
DESKTOP
mv -fT "$launcher.new" "$launcher"
if [ -f "$prefix/$folder_icon" ]; then
  icon=$(theme_icon_path)
  mapfile -t -O "${#made[@]}" made < <(missing_folders "$(dirname "$icon")")
  mkdir -p "$(dirname "$icon")"
  install -m 644 "$prefix/$folder_icon" "$icon"
fi
# Each folder once, in the order made (parents first).
rm -f -- "$prefix/$made_name.new"
printf '%s\n' "${made[@]}" | awk 'NF && !seen[$0]++' >"$prefix/$made_name.new"
mv -fT -- "$prefix/$made_name.new" "$prefix/$made_name"

echo "install: Nalvero is in $prefix; start it from the applications menu or as"
echo "           $(printf '%q' "$prefix/nalvero.bin")"
echo "install: its settings (nalvero.cfg) and an optional port map (nalvero.ports) live in that folder"
echo "install: to remove it: $(printf '%q' "$prefix/uninstall.sh")"

# The group that owns the serial adapters plugged in here (looked up, never
# opened); Debian's is dialout.
group=dialout
for device in /dev/serial/by-id/*; do
  if [ -c "$device" ]; then
    group=$(stat -L -c %G "$device")
    break
  fi
done
user=$(id -un)
echo
echo "Two steps need an administrator (without sudo: each command as root, su -c '...'):"
echo
if [[ " $(id -nG) " == *" $group "* ]]; then
  echo "1. The serial port: you ($user) are already in the group $group, which owns the serial devices."
else
  echo "1. The serial port: join $user to the group $group, which owns the serial devices, then"
  echo "   log out and in again:"
  echo "     sudo usermod -aG $group $(printf '%q' "$user")"
  echo "   or, as root:"
  echo "     su -c 'usermod -aG $group $user'"
fi
rule=$(printf '%q' "$prefix/udev/70-nalvero-uinput.rules")
cat <<STEPS

2. Only for Wayland sessions and the console (on X11 nothing is needed): let
   the user at the seat move the pointer through /dev/uinput, then log out
   and in again:
     sudo install -m 644 $rule /etc/udev/rules.d/
     sudo udevadm control --reload
     sudo modprobe uinput && sudo udevadm trigger --sysname-match=uinput
     echo uinput | sudo tee /etc/modules-load.d/nalvero-uinput.conf
STEPS
