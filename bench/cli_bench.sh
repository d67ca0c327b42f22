#!/bin/sh
# Start-up cost of a one-shot command: `quorvane version` (parse, dispatch, print) and `quorvane --version`
# (parse only) against /bin/true, the process floor. When compilers are at hand, two more references show
# what the dynamic loader costs on this machine: an empty C program, and an empty C++ program linked with
# the same shared libraries the back end loads at start (libcurl is opened later, on the first HTTP use).
# Usage: bench/cli_bench.sh [path/to/quorvane]   (default: build/release/bin/quorvane)
set -eu
BIN=${1:-build/release/bin/quorvane}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
set -- "/bin/true" "$BIN version" "$BIN --version"
if command -v cc >/dev/null 2>&1 && command -v c++ >/dev/null 2>&1; then
  echo 'int main(void) { return 0; }' > "$TMP/empty.c"
  libs=$(ldd "$BIN" | awk '/=>/ { sub(/^lib/, "", $1); sub(/\.so.*/, "", $1); print "-l" $1 }' |
         grep -v -e '^-lc$' -e '^-lgcc_s$' -e '^-lm$' | tr '\n' ' ')
  if cc -O2 "$TMP/empty.c" -o "$TMP/empty" &&
     c++ -O2 -x c++ "$TMP/empty.c" -o "$TMP/empty-same-libs" -Wl,--no-as-needed $libs 2>/dev/null; then
    set -- "$@" "$TMP/empty" "$TMP/empty-same-libs"
  fi
fi
HOME=$TMP QUORVANE_LOCK_FILE=$TMP/lock hyperfine -N --warmup 20 --runs 300 "$@" --export-markdown "$TMP/cli.md"
cat "$TMP/cli.md"

# `quorvane stdio` answering one `ping` and ending at EOF, against the empty C program reading the same
# input; both run through `sh -c 'exec … < file'`, so the shell's share is the same on both sides.
printf '{"id":"1","method":"ping"}\n' > "$TMP/ping.jsonl"
set -- "sh -c 'exec $BIN stdio < $TMP/ping.jsonl > /dev/null'"
if [ -x "$TMP/empty" ]; then set -- "$@" "sh -c 'exec $TMP/empty < $TMP/ping.jsonl'"; fi
HOME=$TMP QUORVANE_LOCK_FILE=$TMP/lock QUORVANE_LOG=off hyperfine -N --warmup 20 --runs 200 "$@" \
  --export-markdown "$TMP/stdio.md"
cat "$TMP/stdio.md"

# Instruction counts under callgrind (when valgrind is installed): steady where wall time is noisy on a
# shared machine. They count user-space work, the dynamic loader's included, not the kernel's (exec,
# page faults). For `stdio` the main thread is counted: the background warm-up may or may not have
# begun before EOF under valgrind's slower clock.
if command -v valgrind >/dev/null 2>&1 && [ -x "$TMP/empty" ]; then
  instructions() {  # the Ir total of the first thread of a callgrind run of "$@"
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$TMP/cg" "$@" >/dev/null 2>&1 || true
    first=$(ls "$TMP"/cg* | sort | head -1)
    [ -f "$TMP/cg-01" ] && first="$TMP/cg-01"
    awk '/^summary:/ { print $2 }' "$first"
    rm -f "$TMP"/cg*
  }
  empty=$(instructions "$TMP/empty")
  version=$(instructions "$BIN" --version)
  stdio=$(HOME=$TMP QUORVANE_LOCK_FILE=$TMP/lock QUORVANE_LOG=off instructions "$BIN" stdio < "$TMP/ping.jsonl")
  awk -v e="$empty" -v v="$version" -v s="$stdio" 'BEGIN {
    printf "instructions: empty C program %d; --version %d (%.1fx); stdio ping+EOF, main thread %d (%.1fx)\n",
           e, v, v / e, s, s / e }'
fi
