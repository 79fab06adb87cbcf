#!/usr/bin/env bash
# Checks the house's include rules: which room of the tree may include which,
# and which keep clear of Qt and X11. The rules are the table below; a change
# of the layout changes a row, in the same commit. Needs no build, only Qt's
# headers (qt6-base-dev) to tell Qt Core's headers from the others'.
#   scripts/check-includes.sh   check every tracked C++ file (scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  "") ;;
  -h | --help) sed -n '2,6s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "check-includes: unknown argument \"$1\" (--help tells more)" >&2; exit 2 ;;
esac

# One row a room: the folder, the project headers its files may include (a
# folder ending in "/" or one header), and what they must keep clear of:
#   qt        no Qt header at all
#   qt-core   Qt Core's headers at most (no Gui, Widgets, DBus, ...)
#   x11       no X11 or xcb header
# "qt", "qt-core" and "x11" hold for everything the file includes, through
# the project headers it includes too: a header that brings Qt in is no plain
# interface. The longest folder that fits a file is its row; folders without
# a row (app/, tests/, bench/, fuzz/, tools/pictures/) are free, except that
# a room below platform/ needs a row of its own. The wire's bytes and tags
# have one header (wire/) that the device code, the eye buttons and devsim
# share; UniqueFd.h is the descriptor that closes itself.
rules=(
  # room             | may include                                                            | keeps clear of
  "device/           | device/ wire/ platform/serial/SerialPort.h                             | qt x11"
  "pointer/          | pointer/ wire/ platform/input/MouseEvent.h                             | qt x11"
  "driver/           | driver/ device/ pointer/ wire/ platform/serial/SerialPort.h platform/serial/EComPort.h platform/serial/PortWatcher.h platform/input/MouseEvent.h | qt-core x11"
  "wire/             | wire/                                                                  | qt x11"
  "platform/text/    | platform/text/                                                         | -"
  "platform/files/   | platform/files/                                                        | -"
  "platform/serial/  | platform/serial/ platform/text/ platform/files/                        | -"
  "platform/input/   | platform/input/ platform/desktop/Installed.h platform/files/UniqueFd.h | -"
  "platform/widgets/ | platform/widgets/ platform/text/                                       | -"
  "platform/tray/    | platform/tray/                                                         | -"
  "platform/desktop/ | platform/desktop/ platform/files/ platform/text/                       | -"
  # devsim plays the device: of the driver's code it shares the wire alone.
  "tools/devsim/     | tools/devsim/ wire/ platform/files/UniqueFd.h                          | qt x11"
)

# The folder where Qt's module folders (QtCore, QtGui, ...) are.
qt_headers=
if command -v qtpaths6 >/dev/null 2>&1; then
  qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || true)
fi
for d in "$qt_headers" /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6; do
  if [ -n "$d" ] && [ -d "$d/QtCore" ]; then
    qt_headers=$d
    break
  fi
done
if [ ! -d "$qt_headers/QtCore" ]; then
  echo "check-includes: Qt's headers are not installed (Debian: qt6-base-dev; scripts/install-deps.sh installs it)" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
else # an unpacked source tree: every C++ file but the build folders'
  mapfile -d '' files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -printf '%P\0' | sort -z)
fi

# Every include of every file: file, line, "<name>" or "\"name\"".
declare -A includes=() # file -> its includes, one "line<TAB>spelling" a line
while IFS=$'\t' read -r file line spelling; do
  includes[$file]+="$line"$'\t'"$spelling"$'\n'
done < <(awk '
  match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]+[>"]/) {
    s = substr($0, RSTART, RLENGTH); sub(/^[ \t]*#[ \t]*include[ \t]*/, "", s)
    printf "%s\t%d\t%s\n", FILENAME, FNR, s
  }' "${files[@]}")

# What a Qt header is: "core" (Qt Core), "other" (another Qt module) or
# nothing (not Qt).
qt_module() {
  local name=$1
  case $name in
    QtCore/*) echo core; return ;;
    Qt*/*) echo other; return ;;
    Q*) ;;
    *) return ;;
  esac
  if [ -e "$qt_headers/QtCore/$name" ]; then
    echo core
  else
    echo other
  fi
}

# The row of a file: prints "room<TAB>may include<TAB>keeps clear of".
row_of() {
  local file=$1 best= room allowed clear r
  for r in "${rules[@]}"; do
    IFS='|' read -r room allowed clear <<<"$r"
    read -r room <<<"$room"
    if [[ $file == "$room"* ]] && [ ${#room} -gt ${#best} ]; then
      best=$room
      best_row=$(printf '%s\t%s\t%s' "$room" "$(echo $allowed)" "$(echo $clear)")
    fi
  done
  [ -z "$best" ] || printf '%s\n' "$best_row"
}

allows() {
  local header=$1 a
  shift
  for a in "$@"; do
    if [[ $a == */ ]]; then
      [[ $header == "$a"* ]] && return 0
    elif [ "$header" = "$a" ]; then
      return 0
    fi
  done
  return 1
}

# Why an outside header breaks "keeps clear of"; nothing when it does not.
breaks() {
  local spelling=$1 clear=$2 name module c
  [[ $spelling == \<* ]] || return 0
  name=${spelling#<}
  name=${name%>}
  module=$(qt_module "$name")
  for c in $clear; do
    case $c in
      qt) [ -n "$module" ] && echo "a Qt header" ;;
      qt-core) [ "$module" = other ] && echo "a Qt header beyond Qt Core" ;;
      x11) [[ $name == X11/* || $name == xcb/* ]] && echo "an X11 header" ;;
      -) ;;
    esac
  done
  return 0
}

# The words for a row's "keeps clear of".
clear_words() {
  local words=() c
  for c in $1; do
    case $c in
      qt) words+=("Qt") ;;
      qt-core) words+=("Qt beyond Qt Core") ;;
      x11) words+=("X11") ;;
    esac
  done
  local IFS=,
  echo "${words[*]}" | sed 's/,/ and /g'
}

faults=0
fault() {
  echo "$1" >&2
  faults=$((faults + 1))
}

checked=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  r=$(row_of "$file")
  if [ -z "$r" ]; then
    if [[ $file == platform/*/* ]]; then
      room=${file#platform/}
      fault "$file: platform/${room%%/*}/ has no row in the table of scripts/check-includes.sh; give it one"
    fi
    continue
  fi
  IFS=$'\t' read -r room allowed clear <<<"$r"
  read -r -a allowed_list <<<"$allowed"
  checked=$((checked + 1))

  # Its own includes: project headers from the allowed rooms only.
  while IFS=$'\t' read -r line spelling; do
    [ -n "$spelling" ] || continue
    if [[ $spelling == \"*/*\" ]]; then
      header=${spelling//\"/}
      allows "$header" "${allowed_list[@]}" ||
        fault "$file:$line: includes \"$header\"; $room may include only ${allowed// /, }"
    fi
  done <<<"${includes[$file]:-}"

  # Everything it brings in, through the project's headers: clear of what the
  # row says.
  [ "$clear" = - ] && continue
  declare -A seen=([$file]=1)
  queue=("$file")
  while [ ${#queue[@]} -gt 0 ]; do
    current=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS=$'\t' read -r line spelling; do
      [ -n "$spelling" ] || continue
      if [[ $spelling == \"*/*\" ]]; then
        header=${spelling//\"/}
        if [ -f "$header" ] && [ -z "${seen[$header]:-}" ]; then
          seen[$header]=1
          queue+=("$header")
        fi
        continue
      fi
      why=$(breaks "$spelling" "$clear")
      if [ -n "$why" ]; then
        if [ "$current" = "$file" ]; then
          fault "$file:$line: includes $spelling, $why; $room keeps clear of $(clear_words "$clear")"
        else
          fault "$file: brings in $spelling, $why, through $current:$line; $room keeps clear of $(clear_words "$clear")"
        fi
      fi
    done <<<"${includes[$current]:-}"
  done
  unset seen
done

if [ "$faults" -gt 0 ]; then
  echo "check-includes: $faults includes break the rules (the table is in scripts/check-includes.sh)" >&2
  exit 1
fi
echo "check-includes: the $checked files of the rooms with rules keep them (${#files[@]} C++ files in all)"
