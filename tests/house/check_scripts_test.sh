#!/usr/bin/env bash
# The house's checks catch what they are for: each case breaks one rule in a
# small tree of its own and expects the check to fail naming the place; the
# tree as it was passes. A check that passes whatever it is given would let
# the house decay unseen.
#   check_scripts_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d -t nalvero-house.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A tree of a few rooms, as the rules allow them, without git (the checks
# then look at every C++ file of the tree).
make_tree() {
  local t=$1
  rm -rf "$t"
  mkdir -p "$t"/{scripts,device,pointer,driver,platform/text,platform/files,platform/serial,platform/input,platform/widgets,platform/tray,platform/desktop,tools/devsim,app}
  cp "$source_dir/scripts/check-includes.sh" "$source_dir/scripts/check-format.sh" "$t/scripts/"
  cp "$source_dir/.clang-format" "$t/"
  printf '#pragma once\n#include <cstdint>\n' >"$t/platform/serial/SerialPort.h"
  printf '#pragma once\n#include <cstdint>\n' >"$t/platform/input/MouseEvent.h"
  printf '#pragma once\n#include <string>\n' >"$t/platform/text/IntegerText.h"
  printf '#pragma once\n#include <QWidget>\n' >"$t/platform/widgets/SpinEdit.h"
  printf '#pragma once\n#include <QSystemTrayIcon>\n' >"$t/platform/tray/TrayHost.h"
  printf '#pragma once\n#include "platform/serial/SerialPort.h"\n' >"$t/device/Link.h"
  printf '#include "device/Link.h"\n\n#include <array>\n' >"$t/device/Link.cpp"
  printf '#pragma once\n#include "platform/input/MouseEvent.h"\n' >"$t/pointer/EyeButtons.h"
  printf '#pragma once\n#include <QTimer>\n\n#include "device/Link.h"\n#include "pointer/EyeButtons.h"\n' >"$t/driver/Session.h"
  printf '#include "platform/serial/SerialPort.h"\n#include "platform/text/IntegerText.h"\n' >"$t/platform/serial/TComPort.cpp"
  printf '#include <QWidget>\n#include <X11/Xlib.h>\n\n#include "driver/Session.h"\n#include "platform/tray/TrayHost.h"\n' >"$t/app/Unit1.cpp"
  printf '#include <termios.h>\n' >"$t/tools/devsim/devsim.cpp"
}

# name | file to change | line to add at its top | what the failure must name
include_cases=(
  "Qt in device|device/Link.cpp|#include <QObject>|device/Link.cpp:1: includes <QObject>"
  "X11 in pointer|pointer/EyeButtons.h|#include <X11/Xlib.h>|pointer/EyeButtons.h:1: includes <X11/Xlib.h>"
  "Qt through a platform header|pointer/EyeButtons.h|#include \"platform/widgets/SpinEdit.h\"|pointer/EyeButtons.h: brings in <QWidget>, a Qt header, through platform/widgets/SpinEdit.h:2"
  "the window in device|device/Link.h|#include \"app/Unit1.h\"|device/Link.h:1: includes \"app/Unit1.h\""
  "widgets in the driver|driver/Session.h|#include <QWidget>|driver/Session.h:1: includes <QWidget>"
  "Gui through the tray in the driver|driver/Session.h|#include \"platform/tray/TrayHost.h\"|driver/Session.h: brings in <QSystemTrayIcon>"
  "the window in the driver|driver/Session.h|#include \"app/Unit1.h\"|driver/Session.h:1: includes \"app/Unit1.h\""
  "a room it may not use|platform/serial/TComPort.cpp|#include \"platform/widgets/SpinEdit.h\"|platform/serial/TComPort.cpp:1: includes \"platform/widgets/SpinEdit.h\""
  "text uses no other room|platform/text/IntegerText.h|#include \"platform/serial/SerialPort.h\"|platform/text/IntegerText.h:1:"
  "devsim shares only the wire|tools/devsim/devsim.cpp|#include \"device/Link.h\"|tools/devsim/devsim.cpp:1: includes \"device/Link.h\""
  "a new room needs a row|platform/sound/Beep.cpp|#include <string>|platform/sound/ has no row"
)

tree=$work/tree
make_tree "$tree"
if ! out=$("$tree/scripts/check-includes.sh" 2>&1); then
  fail "check-includes: the tree that keeps the rules fails: $out"
fi
for c in "${include_cases[@]}"; do
  IFS='|' read -r name file line said <<<"$c"
  make_tree "$tree"
  mkdir -p "$(dirname "$tree/$file")"
  { echo "$line"; cat "$tree/$file" 2>/dev/null || true; } >"$tree/$file.new"
  mv "$tree/$file.new" "$tree/$file"
  status=0
  out=$("$tree/scripts/check-includes.sh" 2>&1) || status=$?
  if [ "$status" -ne 1 ]; then
    fail "check-includes, $name: exit status $status, not 1: $out"
  elif [[ $out != *"$said"* ]]; then
    fail "check-includes, $name: the failure does not say \"$said\": $out"
  fi
done

# The formatting check: a formatted tree passes, a line out of style fails
# naming the file and showing the change, --fix formats it, and without
# clang-format it says what to install.
make_tree "$tree"
printf 'int twice(int x)\n{\n    return 2 * x;\n}\n' >"$tree/device/Twice.cpp"
if ! out=$("$tree/scripts/check-format.sh" 2>&1); then
  fail "check-format: the formatted tree fails: $out"
fi
printf 'int twice(int x) {\n  return 2*x;\n}\n' >"$tree/device/Twice.cpp"
status=0
out=$("$tree/scripts/check-format.sh" 2>&1) || status=$?
if [ "$status" -ne 1 ] || [[ $out != *"  device/Twice.cpp"* ]] || [[ $out != *"+    return 2 * x;"* ]]; then
  fail "check-format, a file out of style: status $status: $out"
fi
if ! out=$("$tree/scripts/check-format.sh" --fix 2>&1) || ! out=$("$tree/scripts/check-format.sh" 2>&1); then
  fail "check-format --fix left the file out of style: $out"
fi
status=0
out=$(CLANG_FORMAT=no-such-clang-format "$tree/scripts/check-format.sh" 2>&1) || status=$?
if [ "$status" -ne 2 ] || [[ $out != *"install-deps.sh"* ]]; then
  fail "check-format without clang-format: status $status: $out"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures cases failed" >&2
  exit 1
fi
echo "check-includes: ${#include_cases[@]} broken rules caught; check-format: its four cases hold"
