#!/usr/bin/env bash
# Installs Nalvero for the user who runs it:
#   scripts/install.sh [PREFIX]
# builds a Release, lays out the program folder PREFIX (default
# ~/.local/opt/nalvero) with `cmake --install`, adds the launcher to the
# applications menu and the icon to the user's icon theme, and prints the two
# steps that need an administrator. Installing again, also after the folder
# was moved, brings the folder and the launcher up to date.
#   JOBS               how many build jobs at once (default: all processors)
#   NALVERO_BUILD_DIR  install from this build folder, already built, instead
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/layout.sh"

prefix=${1:-$HOME/.local/opt/nalvero}
check_folder_name "$prefix" install
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "install: run this as the user who will use Nalvero, not through sudo:" >&2
  echo "         the program writes its settings into its own folder and the launcher is per user" >&2
  exit 1
fi

if [ -n "${NALVERO_BUILD_DIR:-}" ]; then
  build=$NALVERO_BUILD_DIR
else
  build=$source_dir/build/release
  "$source_dir/scripts/install-deps.sh"
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target nalvero
fi

mkdir -p "$prefix"
prefix=$(physical_folder "$prefix")
check_folder_name "$prefix" install
manifest=$prefix/$manifest_name
old_files=()
if [ -f "$manifest" ]; then
  mapfile -t old_files <"$manifest"
fi

# The folder's files as cmake reports them, made relative to the folder.
if ! log=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$log" >&2
  rmdir "$prefix" 2>/dev/null || true # when it was made for this install
  exit 1
fi
files=()
while IFS= read -r line; do
  case $line in
    "-- Installing: $prefix/"* | "-- Up-to-date: $prefix/"*)
      file=${line#*: "$prefix"/}
      files+=("${file#./}") ;;
  esac
done <<<"$log"
[ -x "$prefix/nalvero.bin" ] || { echo "install: $prefix/nalvero.bin was not installed" >&2; exit 1; }
printf '%s\n' "${files[@]}" >"$manifest.new"
mv "$manifest.new" "$manifest"

# Files of an earlier version that this one no longer has.
for old in "${old_files[@]}"; do
  safe_relative "$old" || continue
  keep=no
  for f in "${files[@]}"; do
    [ "$f" = "$old" ] && keep=yes && break
  done
  [ $keep = yes ] || rm -f "$prefix/$old"
done

launcher=$(launcher_path)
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
mv "$launcher.new" "$launcher"
if [ -f "$prefix/$folder_icon" ]; then
  icon=$(theme_icon_path)
  mkdir -p "$(dirname "$icon")"
  install -m 644 "$prefix/$folder_icon" "$icon"
fi

echo "install: Nalvero is in $prefix; start it from the applications menu or as"
echo "           $(printf '%q' "$prefix/nalvero.bin")"
echo "install: its settings (nalvero.cfg) and an optional port map (nalvero.ports) live in that folder"

# The group that owns the serial adapters plugged in here (looked up, never
# opened); Debian's is dialout.
group=dialout
for device in /dev/serial/by-id/*; do
  if [ -c "$device" ]; then
    group=$(stat -L -c %G "$device")
    break
  fi
done
echo
echo "Two steps need an administrator:"
echo
if [[ " $(id -nG) " == *" $group "* ]]; then
  echo "1. The serial port: you are already in the group $group, which owns the serial devices."
else
  echo "1. The serial port: join the group $group, which owns the serial devices, then log out and in again:"
  echo "     sudo usermod -aG $group \"\$USER\""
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
