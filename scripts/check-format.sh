#!/usr/bin/env bash
# Checks C and C++ sources against the repository's .clang-format and prints
# the files that are off. By default only the lines a change touches count:
# the change is everything since BASE (default HEAD~1), uncommitted edits and
# new untracked files included. With --all every tracked source is checked
# whole. Exits 1 when a file is off, 0 when all are clean. Formats nothing.
#
#   scripts/check-format.sh [BASE]     lines changed since BASE
#   scripts/check-format.sh --all      the whole tree
set -euo pipefail
cd "$(dirname "$0")/.."

cf=${CLANG_FORMAT:-}
if [[ -z $cf ]]; then
  for c in clang-format-14 clang-format; do
    if command -v "$c" >/dev/null; then cf=$c; break; fi
  done
fi
if [[ -z $cf ]]; then
  echo "check-format: clang-format not found (apt-get install clang-format-14)" >&2
  exit 2
fi

sources=('*.cpp' '*.h' '*.c' '*.hpp' '*.cc')
offending=()

# check FILE [--lines=A:B ...]: true when clang-format would change nothing there.
check() {
  local file=$1
  shift
  "$cf" --style=file --dry-run --Werror "$@" "$file" >/dev/null 2>&1
}

if [[ ${1:-} == --all ]]; then
  while IFS= read -r f; do
    check "$f" || offending+=("$f")
  done < <(git ls-files -- "${sources[@]}")
else
  base=${1:-HEAD~1}
  if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    echo "check-format: no such revision: $base" >&2
    exit 2
  fi
  while IFS= read -r f; do
    [[ -f $f ]] || continue
    # New lines of the change, as --lines ranges (hunk headers: +start,count).
    ranges=()
    while IFS= read -r r; do ranges+=("--lines=$r"); done < <(
      git diff -U0 --no-color "$base" -- "$f" |
        sed -n 's/^@@ [^+]*+\([0-9]*\)\(,\([0-9]*\)\)\{0,1\} @@.*/\1 \3/p' |
        awk '{ n = ($2 == "") ? 1 : $2; if (n > 0) print $1 ":" ($1 + n - 1) }')
    [[ ${#ranges[@]} -gt 0 ]] || continue
    check "$f" "${ranges[@]}" || offending+=("$f")
  done < <(git diff --name-only --diff-filter=ACMR "$base" -- "${sources[@]}")
  while IFS= read -r f; do
    check "$f" || offending+=("$f")
  done < <(git ls-files --others --exclude-standard -- "${sources[@]}")
fi

if [[ ${#offending[@]} -gt 0 ]]; then
  printf '%s\n' "${offending[@]}"
  echo "check-format: ${#offending[@]} file(s) not formatted as .clang-format says" >&2
  exit 1
fi
exit 0
