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
