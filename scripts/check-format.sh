#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says: lists
# the files that clang-format would change, shows the difference and fails
# when there is any. Needs no build.
#   scripts/check-format.sh        check (CI runs this from scripts/test.sh)
#   scripts/check-format.sh --fix  format those files in place
# CLANG_FORMAT names the program (default clang-format); the house style is
# written for clang-format 14, Debian 12's, and another version may format a
# few constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=false
case ${1:-} in
  "") ;;
  --fix) fix=true ;;
  -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "check-format: unknown argument \"$1\" (--fix or nothing; --help tells more)" >&2; exit 2 ;;
esac

tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check-format: $tool is not installed; scripts/install-deps.sh installs it (the Debian package clang-format)," >&2
  echo "check-format: or give another one as CLANG_FORMAT=/path/to/clang-format" >&2
  exit 2
fi
version=$("$tool" --version)
case $version in
  *"version 14."*) ;;
  *) echo "check-format: warning: the house style is written for clang-format 14; this is: $version" >&2 ;;
esac

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
else # an unpacked source tree: every C++ file but the build folders'
  mapfile -d '' files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -printf '%P\0' | sort -z)
fi
changed=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue # deleted in the work tree, not yet committed
  if ! "$tool" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - >"$tmp"; then
    changed+=("$f")
    if [ "$fix" = true ]; then
      "$tool" --style=file -i "$f"
    else
      cat "$tmp"
    fi
  fi
done

if [ ${#changed[@]} -eq 0 ]; then
  echo "check-format: all ${#files[@]} C++ files are formatted"
  exit 0
fi
if [ "$fix" = true ]; then
  echo "check-format: formatted ${#changed[@]} of ${#files[@]} C++ files:"
  printf '  %s\n' "${changed[@]}"
  exit 0
fi
echo "check-format: ${#changed[@]} of ${#files[@]} C++ files are not formatted as .clang-format says:" >&2
printf '  %s\n' "${changed[@]}" >&2
echo "check-format: scripts/check-format.sh --fix formats them" >&2
exit 1
