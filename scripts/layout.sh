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

# A folder name that a one-line-a-path manifest and a desktop entry can hold.
check_folder_name() {
  case $1 in
    *[[:cntrl:]]*) echo "$2: the folder name must not hold control characters such as a line end" >&2; return 1 ;;
  esac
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

# The Exec value that starts exactly the program at $1, as the program itself
# writes it into its autostart entry: inside double quotes ", `, $ and \ take
# a backslash and % is doubled; then every \ of the value is doubled again.
desktop_exec() {
  local p=$1
  p=${p//\\/\\\\}
  p=${p//\"/\\\"}
  p=${p//\`/\\\`}
  p=${p//\$/\\\$}
  p=${p//%/%%}
  p="\"$p\""
  echo "${p//\\/\\\\}"
}

# A manifest line that names a file inside the program folder: relative, with
# no "." or ".." step.
safe_relative() {
  case /$1/ in
    //* | */../* | */./*) return 1 ;;
  esac
  [ -n "$1" ]
}
