#!/usr/bin/env bash
# Removes what scripts/install.sh added:
#   uninstall.sh [--purge] [PREFIX]
# the files it laid out in the program folder PREFIX (by default the folder
# this script is in when it is a program folder, as the install lays it out,
# else ~/.local/opt/nalvero), the launcher and the icon when the launcher
# starts this folder's program, the autostart entry when it starts this
# folder's program, the one-driver lock, and the folders the install made,
# once they are empty. The settings file nalvero.cfg and a port map
# nalvero.ports, which are the user's, stay unless --purge is given.
# It refuses while the driver runs from the folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for layout in "$here/layout.sh" "$here/share/nalvero/layout.sh"; do
  [ -f "$layout" ] && break
done
. "$layout"

usage() {
  sed -n '2,11s/^# \{0,1\}//p' "$0"
}
purge=no
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --purge) purge=yes; shift ;;
esac
if [ $# -gt 1 ]; then
  echo "uninstall: one folder at most (uninstall.sh --help tells more)" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  given=$1
elif [ -f "$here/$manifest_name" ]; then
  given=$here
else
  given=$HOME/.local/opt/nalvero
fi
check_given_folder "$given" uninstall || exit 2
prefix=$(physical_folder "$given") || { echo "uninstall: there is no folder $given" >&2; exit 1; }
check_given_folder "$prefix" uninstall || exit 2
manifest=$prefix/$manifest_name
user_files=(nalvero.cfg nalvero.ports)

# Nothing is removed from under a running driver.
locks=()
mapfile -t candidates < <(driver_locks "$prefix")
for lock in "${candidates[@]/%/.lock}"; do
  if [ -f "$lock" ] && [ ! -L "$lock" ] && [ -O "$lock" ]; then
    if ! flock -n "$lock" true; then
      echo "uninstall: Nalvero is running from $prefix; end it first (\"Zakończ\" in its tray menu), then run this again" >&2
      exit 1
    fi
    locks+=("$lock")
  fi
done
remove_locks() {
  local lock
  for lock in "${locks[@]}"; do
    rm -f -- "$lock" "${lock%.lock}.socket"
  done
}

# The folders the install made, deepest first, once they are empty.
remove_made_folders() {
  local list=$1 folders=() i
  [ -f "$list" ] && [ ! -L "$list" ] || return 0
  mapfile -t folders <"$list"
  for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
    case ${folders[i]} in
      /*/*) ;;
      *) continue ;;
    esac
    safe_relative "${folders[i]#/}" || continue
    [ -d "${folders[i]}" ] && [ ! -L "${folders[i]}" ] && rmdir -- "${folders[i]}" 2>/dev/null || true
  done
}

# The folder itself and the folders made for it and the launcher, when it
# holds nothing but their list; true when it went.
remove_folder() {
  local list
  if [ -n "$(ls -A "$prefix" | grep -vxF "$made_name" || true)" ]; then
    return 1
  fi
  list=$(mktemp)
  if [ -f "$prefix/$made_name" ] && [ ! -L "$prefix/$made_name" ]; then
    cp -- "$prefix/$made_name" "$list"
  fi
  rm -f -- "$prefix/$made_name"
  rmdir -- "$prefix" || { rm -f -- "$list"; return 1; }
  remove_made_folders "$list"
  rm -f -- "$list"
}

if [ ! -f "$manifest" ]; then
  if [ $purge = yes ]; then # what an earlier uninstall left
    for f in "${user_files[@]}"; do
      remove_inside "$prefix" "$f"
    done
    remove_locks
    if remove_folder; then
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
  remove_inside "$prefix" "$file"
  while [ "$file" != "${file%/*}" ]; do
    file=${file%/*}
    folders+=("$file")
  done
done <"$manifest"
rm -f -- "$manifest"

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
  rmdir -- "$(dirname "$autostart")" 2>/dev/null || true # the program made it
fi
remove_locks

if [ $purge = yes ]; then
  for f in "${user_files[@]}"; do
    remove_inside "$prefix" "$f"
  done
fi

# Folders the install laid out, once empty (each file's deepest first); then
# the folder itself and the folders made for it and the launcher.
for folder in "${folders[@]}"; do
  remove_empty_inside "$prefix" "$folder"
done
if remove_folder; then
  echo "uninstall: removed Nalvero and its folder $prefix"
else
  echo "uninstall: removed Nalvero from $prefix; left there:"
  ls -A "$prefix" | grep -vxF "$made_name" | sed 's/^/  /'
  for f in "${user_files[@]}"; do
    if [ -e "$prefix/$f" ]; then
      echo "uninstall: uninstall.sh --purge $(printf '%q' "$given") removes the settings and the port map too"
      break
    fi
  done
fi
