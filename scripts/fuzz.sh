#!/usr/bin/env bash
# Builds the libFuzzer targets of the in-house readers with clang (ASan + UBSan) and runs each in turn,
# sharing one time budget between them.
# Usage: scripts/fuzz.sh [seconds] [target...]   (default 60 seconds in all, every target)
# Targets: protocol (request lines), toml (configuration file), sse (event streams), url, session (stored
# session lines), zone (compiled zone files and POSIX TZ rules), reader (the time-expression reader). Each keeps
# its corpus in
# build/fuzz/<target>/corpus; a crash leaves its input in build/fuzz/<target>/ and fails the script.
#
# clang 16 is used: clang 14 cannot compile libstdc++'s <expected>. libstdc++ 12 only enables
# <expected> when __cpp_concepts reports C++20 concepts, which clang 16 implements but does not
# announce, hence the macro below.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

CXX=clang++-16
if ! command -v "$CXX" >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "fuzz: installing clang-16 libclang-rt-16-dev" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
fi

# Each target: its source files (the fuzz entry first), then the libraries it links.
declare -A sources libs
sources[protocol]="src/cli_core/protocol_fuzz.cpp src/cli_core/protocol.cpp src/base/json_strict.cpp src/base/unicode.cpp"
libs[protocol]="-lfmt"
sources[toml]="src/config/toml/toml_fuzz.cpp src/config/toml/reader.cpp src/config/toml/value.cpp src/config/toml/writer.cpp
  src/config/toml_config.cpp src/config/types.cpp src/base/unicode.cpp"
libs[toml]="-lfmt"
sources[sse]="src/base/sse_fuzz.cpp src/base/sse.cpp"
libs[sse]=""
sources[url]="src/base/url_fuzz.cpp src/base/url.cpp src/base/unicode.cpp"
libs[url]="-ldl -lfmt"
sources[session]="src/session/record_line_fuzz.cpp src/session/record_text.cpp src/session/decode.cpp
  src/session/types.cpp src/session/image_refs.cpp src/session/image_store.cpp src/session/errors.cpp
  src/session/file_names.cpp
  src/ai/message.cpp src/base/json_strict.cpp src/base/unicode.cpp src/base/hash.cpp src/base/time.cpp
  src/base/fs.cpp src/base/fd.cpp"
libs[session]="-lfmt -lcrypto"
sources[zone]="src/temporal/time_zone_fuzz.cpp src/temporal/time_zone.cpp src/temporal/calendar.cpp src/base/fd.cpp"
libs[zone]=""
sources[reader]="src/temporal/resolve_fuzz.cpp $(ls src/temporal/*.cpp src/temporal/extract/*.cpp |
  grep -v -e '_test\.cpp$' -e '_fuzz\.cpp$' | tr '\n' ' ') src/base/unicode.cpp src/base/fd.cpp"
libs[reader]="-lre2 -ldl"
all_targets=(protocol toml sse url session zone reader)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ -n "${sources[$t]:-}" ]] || { echo "fuzz: unknown target $t (known: ${all_targets[*]})" >&2; exit 2; }
done

# Build with a generated Makefile: every source is compiled once into build/fuzz/obj (shared between
# targets, rebuilt when it or a header it includes changes, through ccache when there is one), then
# each target is linked.
out=build/fuzz
mkdir -p "$out/obj"
compiler=$CXX
command -v ccache >/dev/null && compiler="ccache $CXX"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
{
  echo "CXX := $compiler"
  echo "CXXFLAGS := -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined" \
    "-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc"
  echo "all: ${targets[*]/#/$out/bin/}"
  declare -A seen=()
  for t in "${targets[@]}"; do
    objs=()
    for s in ${sources[$t]}; do
      o="$out/obj/${s%.cpp}.o"
      objs+=("$o")
      if [[ -z "${seen[$s]:-}" ]]; then
        seen[$s]=1
        echo "$o: $s $0"
        printf '\t@mkdir -p $(@D)\n\t$(CXX) $(CXXFLAGS) -MMD -MP -c $< -o $@\n'
        echo "-include ${o%.o}.d"
      fi
    done
    echo "$out/bin/$t: ${objs[*]}"
    printf '\t@mkdir -p $(@D)\n\t$(CXX) $(CXXFLAGS) $^ %s -o $@\n' "${libs[$t]}"
  done
} > "$out/Makefile"
echo "fuzz: building ${targets[*]}" >&2
make -s -f "$out/Makefile" -j "$(nproc)" >&2

# Seeds: small valid and faulty inputs of each reader, and the repository's own fixtures.
seed() {  # seed <target> <name> <text>
  mkdir -p "$out/$1/seeds"
  printf '%b' "$3" > "$out/$1/seeds/$2"
}
mkdir -p "$out/protocol/seeds"
i=0
while IFS= read -r line; do
  printf '%s' "$line" > "$out/protocol/seeds/seed$((i++))"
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
mkdir -p "$out/toml/seeds"
cp src/config/testdata/*.toml "$out/toml/seeds/"
seed toml dotted 'a.b."c d" = 1979-05-27T07:32:00.5+01:00\n[[x.y]]\nz = [1, 0x1f, 1e999, -inf, nan, {k = [[]]}]\n'
seed toml channels '[channels]\nweixin = { b = 3, a = ["x"], when = 07:32:00 }\n[hooks.state."/p:x"]\nenabled = false\n'
seed toml strings "s = \"\"\"\na\\\\\n  b\"\"\"\nt = '''x''y'''\nu = \"\\\\u00e9\\\\x41\\\\e\"\n"
seed sse events 'data: a\n\nevent: e\nid: 7\nretry: 30\ndata: b\ndata: c\r\n\r\n: comment\rdata\n\n'
seed sse bom '\xef\xbb\xbfdata: \xe2\x82\xac\n\ndata: \xe2\x82'
seed url http 'HTTPS://user:pa%20ss@EXAMPLE.com:443/a/./b/../c?q=1#f'
seed url relative 'http://h/a/b?c\n../d;e?f#g'
seed url hosts 'http://0x7f.1/\nfile:///C:/x'
seed url ipv6 'ws://[::ffff:1.2.3.4]:80/'
seed url opaque 'mailto:x@y\n#frag'
seed url idna 'http://xn--nxasmq6b.com/\xe2\x98\x83'
seed session text '{"record_id":"r1","ts":"2026-01-01T00:00:00.000Z","message":{"role":"user","content":"hi \\u00e9"}}'
seed session blocks '{"ts":"t","message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"1","name":"read","input":{"path":"x"}}],"stop_reason":"tool_use","usage":{"input_tokens":1,"output_tokens":2}}}'
seed session results '{"ts":"t","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"1","content":[{"type":"text","text":"ok"}],"is_error":false}]}}'
seed session array '["r","t",{"role":"user","content":"x"}]'
seed zone rule 'EST5EDT,M3.2.0,M11.1.0'
seed zone julian '<+0330>-3:30<+0430>,J79/24,J263/24'
mkdir -p "$out/zone/seeds"
find src/temporal/testdata/zoneinfo -type f -exec cp {} "$out/zone/seeds/" \;

# The reader's seeds: every twelfth message of the expression fixture, each after the twelve bytes that give its
# hint, zone, day, time of day and UTC offset (see src/temporal/resolve_fuzz.cpp).
mkdir -p "$out/reader/seeds"
python3 - "$out/reader/seeds" src/temporal/testdata/*.tsv <<'PY'
import datetime, os, sys, zoneinfo
zones = ["", "UTC", "Asia/Shanghai", "America/New_York", "Europe/London", "Australia/Sydney", "Asia/Kolkata"]
hints = {"en": 0, "zh-Hans": 1, "zh-Hant": 2}
n = 0
for path in sys.argv[2:]:
    for line in open(path, encoding="utf-8"):
        cells = line.rstrip("\n").split("\t")
        if line.startswith("#") or len(cells) != 8:
            continue
        n += 1
        if n % 12:
            continue
        local = datetime.datetime.fromisoformat(cells[2])
        if not 1900 <= local.year < 2100:
            continue
        offset = int(local.replace(tzinfo=zoneinfo.ZoneInfo(cells[3])).utcoffset().total_seconds())
        days = (local.date() - datetime.date(1970, 1, 1)).days + 25567
        secs = local.hour * 3600 + local.minute * 60 + local.second
        head = bytes([hints.get(cells[1], 3), zones.index(cells[3]) if cells[3] in zones else 2])
        head += days.to_bytes(3, "big") + secs.to_bytes(3, "big") + (offset + 50400).to_bytes(3, "big") + b"\0"
        with open(os.path.join(sys.argv[1], f"row{n}"), "wb") as f:
            f.write(head + cells[4].encode())
PY

dict() {  # dict <target> <tokens...>
  printf '"%s"\n' "${@:2}" > "$out/$1.dict"
}
dict protocol '{' '}' '[' ']' ':' ',' '\"id\"' '\"method\"' '\"params\"' null true false '\"\\u0000\"' '\"\\ud800\"' 1e999 -0
dict session '{' '}' '[' ']' ':' ',' '\"ts\"' '\"record_id\"' '\"message\"' '\"role\"' '\"user\"' '\"assistant\"' \
  '\"content\"' '\"type\"' '\"text\"' '\"tool_use\"' '\"tool_result\"' '\"image\"' '\"file_ref\"' '\"source\"' \
  '\"\\u00e9\"' '\"\\ud83d\\ude00\"' 1.5 -0 null
dict toml '[' ']' '[[' ']]' '{' '}' '=' '.' ',' '\"' "'''" '\"\"\"' '\\u' true false inf nan 0x 0o 0b 1e999 \
  '1979-05-27T07:32:00Z' '07:32' '\x0a'
dict url '://' '@' ':' '/' '\\' '?' '#' '%' '[' ']' '.' '..' 'file:' 'http:' 'xn--' '0x' '%2e'

# Stack traces of a crash name their functions.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]]; then
  for s in llvm-symbolizer-16 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH=$(command -v "$s")
      break
    fi
  done
fi

per=$((seconds / ${#targets[@]}))
((per > 0)) || per=1
status=0
for t in "${targets[@]}"; do
  mkdir -p "$out/$t/corpus" "$out/$t/seeds"
  extra=()
  [[ -f "$out/$t.dict" ]] && extra+=(-dict="$out/$t.dict")
  echo "fuzz: running $t for ${per}s" >&2
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$out/bin/$t" -max_total_time="$per" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${extra[@]}" -artifact_prefix="$out/$t/" "$out/$t/corpus" "$out/$t/seeds" || status=1
done
exit $status
