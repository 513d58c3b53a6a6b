#!/usr/bin/env bash
# Fails on an include that runs against the direction the source depends in.
# The framework never includes the shell or the context, nor the context the
# shell; inside the framework a folder includes only its own level and below,
# so its libraries link one way (src/framework/CMakeLists.txt draws them):
#
#   5  backend/gtk  backend/headless                           (not each other)
#   4  plugins  log/log_plugin  updater  single_instance       (not each other)
#   3  app  assets
#   2  ipc
#   1  runtime  log (the record layer)
#   0  the framework's own files: errors, URLs, versions, geometry; trace
#
# A framework folder missing from the table fails too, so the table grows with
# the tree. Usage: check_includes.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}/src"

# Sets `level` and `part` for a path under src/; level is empty outside the
# framework and "?" for a framework folder the table does not place.
place() {
  case "$1" in
    framework/trace/*) level=0 part=base ;;
    framework/runtime/*) level=1 part=runtime ;;
    framework/log/log_plugin.*) level=4 part=log_plugin ;;
    framework/log/*) level=1 part=log ;;
    framework/ipc/*) level=2 part=ipc ;;
    framework/app/*) level=3 part=app ;;
    framework/assets/*) level=3 part=assets ;;
    framework/plugins/*) level=4 part=plugins ;;
    framework/updater/*) level=4 part=updater ;;
    framework/single_instance/*) level=4 part=single_instance ;;
    framework/backend/gtk/*) level=5 part=gtk ;;
    framework/backend/headless/*) level=5 part=headless ;;
    framework/*/*) level="?" part="${1%/*}" ;;
    framework/*) level=0 part=base ;;
    *) level="" part="${1%%/*}" ;;
  esac
}

failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  target="${rest#*:}"
  target="${target#*\"}"
  target="${target%%\"*}"
  where="$file:$line"

  place "$file"
  from_level=$level from_part=$part
  place "$target"
  to_level=$level to_part=$part

  if [[ $from_part == context && $to_part == shell ]]; then
    fail "$where" "the context includes the shell ($target)"
    continue
  fi
  [[ -z $from_level ]] && continue
  if [[ $from_level == "?" ]]; then
    fail "$where" "$from_part is not placed in the framework's levels (tests/build/check_includes.sh)"
    continue
  fi
  case "$to_part" in
    shell | context)
      fail "$where" "the framework includes the $to_part ($target)"
      continue ;;
  esac
  [[ -z $to_level ]] && continue
  if [[ $to_level == "?" ]]; then
    fail "$where" "$target is in $to_part, which is not placed in the framework's levels"
  elif ((to_level > from_level)); then
    fail "$where" "$from_part (level $from_level) includes $target of $to_part (level $to_level), a higher level"
  elif ((to_level == from_level && to_level >= 4)) && [[ $to_part != "$from_part" ]]; then
    fail "$where" "$from_part includes $target of $to_part: they stand side by side and never include each other"
  fi
done < <(grep -rsnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' framework context shell \
           --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.inc' --include='*.in' || true)

if ((failures > 0)); then
  echo "$failures include(s) against the direction" >&2
  exit 1
fi
