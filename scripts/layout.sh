# Where an installed Nalvero puts its files, shared by install.sh and
# uninstall.sh (sourced, not run).

# The manifest in the program folder: the folder's own files, one relative
# path a line, as `cmake --install` laid them out.
manifest_name=nalvero.installed

# The program folder as an absolute path with symbolic links resolved, the
# form in which the program sees itself (and writes its autostart entry).
# Fails for a folder that does not exist.
physical_folder() {
  (cd "$1" 2>/dev/null && pwd -P)
}

# A folder name that a one-line-a-path manifest and a desktop entry (UTF-8
# text) can hold.
check_folder_name() {
  case $1 in
    *[[:cntrl:]]*) echo "$2: the folder name must not hold control characters such as a line end" >&2; return 1 ;;
  esac
  if ! printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    echo "$2: the folder name must be UTF-8 text, as a desktop entry is" >&2
    return 1
  fi
}

# The user's data and config folders; relative values do not count.
data_home() {
  case ${XDG_DATA_HOME:-} in /*) echo "$XDG_DATA_HOME" ;; *) echo "$HOME/.local/share" ;; esac
}
config_home() {
  case ${XDG_CONFIG_HOME:-} in /*) echo "$XDG_CONFIG_HOME" ;; *) echo "$HOME/.config" ;; esac
}

launcher_path() { echo "$(data_home)/applications/nalvero.desktop"; }
theme_icon_path() { echo "$(data_home)/icons/hicolor/scalable/apps/nalvero.svg"; }
autostart_path() { echo "$(config_home)/autostart/Nalvero.desktop"; }
# Where the install rules put the icon inside the program folder.
folder_icon=share/icons/hicolor/scalable/apps/nalvero.svg

# One argument of an Exec value: inside double quotes ", `, $ and \ take a
# backslash and % is doubled.
exec_argument() {
  local p=$1
  p=${p//\\/\\\\}
  p=${p//\"/\\\"}
  p=${p//\`/\\\`}
  p=${p//\$/\\\$}
  p=${p//%/%%}
  echo "\"$p\""
}

# The Exec value that starts exactly the program at $1, as the program itself
# writes it into its autostart entry. GLib's launchers look the program up
# before they turn %% back into %, so a path with a % is run by /bin/sh, the
# path its one argument. Then every \ of the value is doubled again.
desktop_exec() {
  local command
  command=$(exec_argument "$1")
  if [[ $1 == *%* ]]; then
    command="/bin/sh -c $(exec_argument 'exec "$0"') $command"
  fi
  echo "${command//\\/\\\\}"
}

# A manifest line that names a file inside the program folder: relative, with
# no "." or ".." step.
safe_relative() {
  case /$1/ in
    //* | */../* | */./*) return 1 ;;
  esac
  [ -n "$1" ]
}

# The list of folders outside the program folder's contents that the install
# made (the folder itself and its parents, the launcher's and the icon's),
# one absolute path a line, parents first; the uninstall removes them again
# once they are empty.
made_name=nalvero.folders

# A folder name given on the command line: not an option, and no backslash
# (cmake's install takes it for an escape and lays files out elsewhere).
check_given_folder() {
  case $1 in
    -*) echo "$2: \"$1\" is not a folder name (a folder may not start with \"-\"; $2.sh --help tells more)" >&2; return 1 ;;
    *\\*) echo "$2: the folder name \"$1\" holds a backslash, which the install cannot lay out; choose another" >&2; return 1 ;;
    "") echo "$2: the folder name is empty" >&2; return 1 ;;
  esac
  check_folder_name "$1" "$2"
}

# The folders of $1 that do not exist yet, parents first (for mkdir -p).
missing_folders() {
  local path=$1 list=()
  while [ ! -e "$path" ] && [ ! -L "$path" ] && [ "$path" != / ] && [ -n "$path" ]; do
    list=("$path" "${list[@]}")
    path=$(dirname "$path")
  done
  [ ${#list[@]} -eq 0 ] || printf '%s\n' "${list[@]}"
}

# Makes each folder of the relative path $2 below the folder $1 a real folder
# (not its last part, which is the file): a symbolic link in a folder's place
# is removed, never followed, and the folder made. Fails for a file there.
real_folders_for() {
  local at=$1 parts part i
  IFS=/ read -r -a parts <<<"$2"
  for ((i = 0; i < ${#parts[@]} - 1; i++)); do
    part=${parts[i]}
    at=$at/$part
    if [ -L "$at" ]; then
      rm -f -- "$at"
    fi
    if [ ! -e "$at" ]; then
      mkdir -- "$at" || return 1
    elif [ ! -d "$at" ]; then
      echo "install: $at is in the way of a folder of the install; move it away" >&2
      return 1
    fi
  done
}

# Removes the file at the relative path $2 below the folder $1, never through
# a symbolic link: when one of its folders is a link, the link goes, and
# nothing it points to; a link in the file's place goes itself.
remove_inside() {
  local at=$1 parts part i
  IFS=/ read -r -a parts <<<"$2"
  for ((i = 0; i < ${#parts[@]} - 1; i++)); do
    part=${parts[i]}
    at=$at/$part
    if [ -L "$at" ]; then
      rm -f -- "$at"
      return 0
    fi
    [ -d "$at" ] || return 0
  done
  rm -f -- "$1/$2"
}

# Removes the folder at the relative path $2 below $1 when it is empty and a
# real folder reached without a symbolic link.
remove_empty_inside() {
  local at=$1 parts part
  IFS=/ read -r -a parts <<<"$2"
  for part in "${parts[@]}"; do
    at=$at/$part
    if [ -L "$at" ] || [ ! -d "$at" ]; then
      return 0
    fi
  done
  rmdir -- "$at" 2>/dev/null || true
}

# The one-driver lock of the program folder $1: in the runtime folder, or in
# Qt's stand-in for it when there is none, named by the settings file's path.
driver_locks() {
  local name
  name=nalvero-$(printf '%s' "$1/nalvero.cfg" | sha256sum | cut -c1-32)
  case ${XDG_RUNTIME_DIR:-} in
    /*) echo "$XDG_RUNTIME_DIR/$name" ;;
  esac
  echo "/tmp/runtime-$(id -un)/$name"
}
