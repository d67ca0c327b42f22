#!/usr/bin/env bash
# Builds the libFuzzer target of the request-line parser with clang (ASan + UBSan) and runs it.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
#
# clang 16 is used: clang 14 cannot compile libstdc++'s <expected>. libstdc++ 12 only enables
# <expected> when __cpp_concepts reports C++20 concepts, which clang 16 implements but does not
# announce, hence the macro below.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CXX=clang++-16
if ! command -v "$CXX" >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "fuzz: installing clang-16 libclang-rt-16-dev" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
fi

out=build/fuzz
mkdir -p "$out/corpus" "$out/seeds"
sources=(src/cli_core/protocol_fuzz.cpp src/cli_core/protocol.cpp src/base/json_strict.cpp src/base/unicode.cpp)
binary="$out/protocol_fuzz"
rebuild=0
[[ -x "$binary" ]] || rebuild=1
for f in "${sources[@]}" src/cli_core/protocol.hpp src/base/json_strict.hpp src/base/unicode.hpp "$0"; do
  [[ "$f" -nt "$binary" ]] && rebuild=1
done
if ((rebuild)); then
  echo "fuzz: building $binary" >&2
  "$CXX" -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined \
    -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "${sources[@]}" -lfmt -o "$binary"
fi

# Seeds: the request forms and the faults the parser must describe.
i=0
while IFS= read -r line; do
  printf '%s' "$line" > "$out/seeds/seed$((i++))"
done <<'SEEDS'
{"id":"1","method":"ping"}
{"method":"ping","params":null}
["a","ping"]
[null,"ping",{"x":[1,2.5,-3e7,true,null,"\u00e9\ud83d\ude00"]}]
["a","ping",{},1]
{"id":1,"method":"ping"}
{"id":"1","method":"a","method":"b"}
{"id":"1"}
{"id":"1","method":"ping"} x
{"id":"1","method":"ping","params":{"k":1,"k":2},"extra":{"id":2}}
"ping"
SEEDS

cat > "$out/json.dict" <<'DICT'
"{"
"}"
"["
"]"
":"
","
"\"id\""
"\"method\""
"\"params\""
"null"
"true"
"false"
"\"\\u0000\""
"\"\\ud800\""
"1e999"
"-0"
DICT

echo "fuzz: running $binary for ${seconds}s" >&2
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$binary" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$out/json.dict" -artifact_prefix="$out/" "$out/corpus" "$out/seeds"
