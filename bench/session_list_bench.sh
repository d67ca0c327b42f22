#!/usr/bin/env bash
# session.list through the real binary over 1,000 sessions of 200 lines each, against `cat` of the
# same files (the files stay in the page cache for every command).
#
#   cold: one `quorvane stdio` process answering one session.list: the list cache is empty, so the
#         whole directory is scanned (every line of every file read).
#   warm: one process answering 1 + N session.list requests; the first fills the cache, the others
#         are served from it. Per warm request = (time(1 + N) - time(1)) / N.
#   startup: the same process answering one ping, to show what the process itself costs.
#
# Usage: bench/session_list_bench.sh [--sessions=N] [--lines=N] [--warm=N] [hyperfine flags...]
set -euo pipefail
cd "$(dirname "$0")/.."

sessions=1000
lines=200
warm=200
extra=()
for arg in "$@"; do
  case "$arg" in
    --sessions=*) sessions="${arg#*=}" ;;
    --lines=*) lines="${arg#*=}" ;;
    --warm=*) warm="${arg#*=}" ;;
    *) extra+=("$arg") ;;
  esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench --target quorvane >/dev/null
bin="$PWD/build/bench/bin/quorvane"

work="$(mktemp -d -t qv-session-list-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/sessions"

/usr/bin/python3 - "$work/sessions" "$sessions" "$lines" <<'EOF'
import json, os, sys, uuid
root, sessions, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
text = "Please look at the build log and tell me which test failed and why. " * 2
for s in range(sessions):
    with open(os.path.join(root, "session-%04d.jsonl" % s), "w") as f:
        for i in range(lines):
            if i % 2 == 0:
                message = {"content": text, "role": "user"}
            else:
                message = {"content": [{"text": text, "type": "text"}], "role": "assistant",
                           "stop_reason": "end_turn"}
            record = {"record_id": str(uuid.uuid4()), "ts": "2026-01-01T00:00:%02d.000Z" % (i % 60),
                      "message": message}
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
    os.utime(os.path.join(root, "session-%04d.jsonl" % s), ns=(0, (1_700_000_000 + s) * 10**9))
EOF

list_request="{\"id\":\"l\",\"method\":\"session.list\",\"params\":{\"sessions_dir\":\"$work/sessions\"}}"
echo "$list_request" >"$work/one.jsonl"
for _ in $(seq 0 "$warm"); do echo "$list_request"; done >"$work/many.jsonl"
echo '{"id":"p","method":"ping"}' >"$work/ping.jsonl"

# The answer must list every session.
HOME="$work/home" QUORVANE_LOCK_FILE="$work/home/lock" QUORVANE_LOG=error "$bin" stdio <"$work/one.jsonl" |
  /usr/bin/python3 -c "import json,sys; r=json.loads(sys.stdin.readline())['result']; assert r['total']==$sessions, r"

du -sh "$work/sessions" | sed 's/^/fixture: /'
export HOME="$work/home" QUORVANE_LOCK_FILE="$work/home/lock" QUORVANE_LOG=error
hyperfine --warmup 3 --export-json "$work/result.json" "${extra[@]}" \
  -n "cat" "cat $work/sessions/*.jsonl >/dev/null" \
  -n "startup (ping)" "$bin stdio <$work/ping.jsonl >/dev/null" \
  -n "session.list cold" "$bin stdio <$work/one.jsonl >/dev/null" \
  -n "session.list 1+$warm" "$bin stdio <$work/many.jsonl >/dev/null"

/usr/bin/python3 - "$work/result.json" "$warm" <<'EOF'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
warm = int(sys.argv[2])
cat = results["cat"]
start = results["startup (ping)"]
cold = results["session.list cold"]
many = results["session.list 1+%d" % warm]
per_warm = (many - cold) / warm
print()
print("cat of the files:              %8.2f ms" % (cat * 1e3))
print("process start + ping:          %8.2f ms" % (start * 1e3))
print("session.list cold (process):   %8.2f ms  = %.2f x cat" % (cold * 1e3, cold / cat))
print("session.list cold, no startup: %8.2f ms  = %.2f x cat" % ((cold - start) * 1e3, (cold - start) / cat))
print("session.list warm, per call:   %8.3f ms  = %.4f x cat" % (per_warm * 1e3, per_warm / cat))
EOF
