#!/usr/bin/env bash
# Builds the Debian package with Debian's own tools (dpkg-buildpackage,
# debhelper with its CMake support):
#   scripts/package.sh [OUTPUT]
# from a copy of this tree's files (the tree itself stays clean), into OUTPUT
# (default build/package): nalvero_<version>_amd64.deb, the version
# debian/changelog's. It installs the build's missing packages
# (scripts/install-deps.sh) first unless NALVERO_NO_DEPS is set.
#   JOBS  how many build jobs at once (default: all processors)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,10s/^# \{0,1\}//p' "$0"
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "package: unknown option \"$1\" (package.sh --help tells more)" >&2; exit 2 ;;
esac
output=${1:-$source_dir/build/package}
mkdir -p "$output"
output=$(cd "$output" && pwd)

if [ -z "${NALVERO_NO_DEPS:-}" ]; then
  "$source_dir/scripts/install-deps.sh"
fi

# The files of the tree as git has them (committed, and new ones not
# ignored), never a build folder.
work=$(mktemp -d -t nalvero-package.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
mkdir "$work/nalvero"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$work/nalvero" -xf -
else # an unpacked source tree
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/nalvero" -xf -
fi

(cd "$work/nalvero" &&
  DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -us -uc)
for f in "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo; do
  [ -e "$f" ] && mv -f -- "$f" "$output/"
done
ls "$output"/*.deb
