#!/bin/sh
# Start-up cost of a one-shot command: `quorvane version` (parse, dispatch, print) and `quorvane --version`
# (parse only) against /bin/true, the process floor. When a C compiler is at hand, two more references
# show how much of the start-up is the dynamic loader's: an empty program, and the same program linked
# against libcurl, whose dependency tree is most of the libraries the back end loads.
# Usage: bench/cli_bench.sh [path/to/quorvane]   (default: build/release/bin/quorvane)
set -eu
BIN=${1:-build/release/bin/quorvane}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
set -- "/bin/true" "$BIN version" "$BIN --version"
if command -v cc >/dev/null 2>&1; then
  echo 'int main(void) { return 0; }' > "$TMP/empty.c"
  if cc -O2 "$TMP/empty.c" -o "$TMP/empty" &&
     cc -O2 "$TMP/empty.c" -o "$TMP/empty-curl" -Wl,--no-as-needed -lcurl; then
    set -- "$@" "$TMP/empty" "$TMP/empty-curl"
  fi
fi
HOME=$TMP QUORVANE_LOCK_FILE=$TMP/lock hyperfine -N --warmup 20 --runs 300 "$@" --export-markdown "$TMP/cli.md"
cat "$TMP/cli.md"
