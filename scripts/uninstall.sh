#!/usr/bin/env bash
# Removes what scripts/install.sh added:
#   scripts/uninstall.sh [--purge] [PREFIX]
# the files it laid out in the program folder PREFIX (default
# ~/.local/opt/nalvero), the launcher and the icon when the launcher starts
# this folder's program, and the autostart entry when it starts this folder's
# program. The settings file nalvero.cfg and a port map nalvero.ports, which
# are the user's, stay unless --purge is given.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
. "$source_dir/scripts/layout.sh"

purge=no
if [ "${1:-}" = --purge ]; then
  purge=yes
  shift
fi
given=${1:-$HOME/.local/opt/nalvero}
prefix=$(physical_folder "$given") || { echo "uninstall: there is no folder $given" >&2; exit 1; }
check_folder_name "$prefix" uninstall
manifest=$prefix/$manifest_name
user_files=("$prefix/nalvero.cfg" "$prefix/nalvero.ports")
if [ ! -f "$manifest" ]; then
  if [ $purge = yes ]; then # what an earlier uninstall left
    rm -f "${user_files[@]}"
    if rmdir "$prefix" 2>/dev/null; then
      echo "uninstall: removed the settings and the folder $prefix"
    else
      echo "uninstall: removed the settings; $prefix holds other files and stays"
    fi
    exit 0
  fi
  echo "uninstall: $prefix holds no Nalvero installed by scripts/install.sh (no $manifest_name); nothing removed" >&2
  exit 1
fi

folders=()
while IFS= read -r file; do
  if ! safe_relative "$file"; then
    echo "uninstall: skipping \"$file\" in $manifest_name: not a path inside the folder" >&2
    continue
  fi
  rm -f "$prefix/$file"
  while [ "$file" != "${file%/*}" ]; do
    file=${file%/*}
    folders+=("$file")
  done
done <"$manifest"
rm -f "$manifest"

# A launcher or autostart entry counts as ours when it starts exactly this
# folder's program; one that starts another copy stays.
exec_line="Exec=$(desktop_exec "$prefix/nalvero.bin")"
launcher=$(launcher_path)
if [ -f "$launcher" ]; then
  if grep -qxF -- "$exec_line" "$launcher"; then
    rm -f "$launcher" "$(theme_icon_path)"
  else
    echo "uninstall: left the launcher $launcher: it starts another copy of Nalvero"
  fi
fi
autostart=$(autostart_path)
if [ -f "$autostart" ] && grep -qxF -- "$exec_line" "$autostart"; then
  rm -f "$autostart"
fi

if [ $purge = yes ]; then
  rm -f "${user_files[@]}"
fi

# Folders the install made, once empty (each file's deepest first); then the
# folder itself.
for folder in "${folders[@]}"; do
  rmdir "$prefix/$folder" 2>/dev/null || true
done
if rmdir "$prefix" 2>/dev/null; then
  echo "uninstall: removed Nalvero and its folder $prefix"
else
  echo "uninstall: removed Nalvero from $prefix; left there:"
  ls -A "$prefix" | sed 's/^/  /'
  for f in "${user_files[@]}"; do
    if [ -e "$f" ]; then
      echo "uninstall: scripts/uninstall.sh --purge $(printf '%q' "$given") removes the settings and the port map too"
      break
    fi
  done
fi
