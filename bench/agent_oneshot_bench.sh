#!/bin/bash
# Spawn → agent_end of a one-shot `quorvane agent chat` doing one scripted tool turn (the model asks for
# `read` on a small file, then answers with text) against the zero-latency fake model server, measured
# with hyperfine next to references in the same run: a bare `/bin/true` spawn, `quorvane version` (the
# binary's own start-up), and the same two streamed model calls made by curl (the same libcurl and its
# libraries to load) and by a python client that also reads the file.
# Usage: bench/agent_oneshot_bench.sh path/to/quorvane [runs]
set -euo pipefail
BIN=$(realpath "$1"); RUNS=${2:-30}
HERE=$(cd "$(dirname "$0")" && pwd); E2E="$HERE/../tests/e2e"
TMP=$(mktemp -d); trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/work"; printf 'alpha\n' > "$TMP/work/a.txt"
export HOME="$TMP/home" QUORVANE_LOCK_FILE="$TMP/home/quorvane.lock"

# The fake server runs as a child; it ends when this script's end closes its stdin.
coproc SRV { exec python3 "$E2E/fake_model_server.py" --port 0 --exit-on-stdin-eof; }
read -r PORT <&"${SRV[0]}"
URL="http://127.0.0.1:$PORT"
# The interpreter itself, not a version-manager shim in front of it.
PY=$(python3 -c 'import sys; print(sys.executable)')

cat > "$TMP/answers.json" <<'JSON'
[{"tool_calls": [{"id": "c1", "name": "read", "input": {"file_path": "a.txt"}}]}, {"text": "read it"}]
JSON
cat > "$TMP/client.py" <<'PY'
import http.client, json, sys
port = int(sys.argv[1])
body = {"model": "m", "max_tokens": 32000, "stream": True, "system": "s",
        "messages": [{"role": "user", "content": "read a.txt"}]}
for _ in range(2):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("POST", "/v1/messages", json.dumps(body), {"content-type": "application/json", "x-api-key": "k"})
    c.getresponse().read()
    c.close()
    with open("a.txt") as f:
        body["messages"].append({"role": "user", "content": f.read()})
PY
# A new connection per call, as the back end makes them (a reused connection to the python server
# waits out a delayed ACK on its last chunk).
BODY=$(printf '{"model":"m","max_tokens":32000,"stream":true,"system":"s","messages":[{"role":"user","content":"read a.txt"}]}')
CURL_TWICE="curl -s -o /dev/null -H 'connection: close' -H 'x-api-key: k' -H 'content-type: application/json' --data-binary '$BODY' $URL/v1/messages --next -s -o /dev/null -H 'connection: close' -H 'x-api-key: k' -H 'content-type: application/json' --data-binary '$BODY' $URL/v1/messages"
PREPARE="curl -s -o /dev/null -X POST $URL/__reset && curl -s -o /dev/null -X POST --data-binary @$TMP/answers.json $URL/__script"
CHAT="$BIN agent chat --message 'read a.txt' --provider-type anthropic --api-key k --model m --base-url $URL --system-prompt s --sessions-dir $TMP/sessions"
cd "$TMP/work"

# Sanity: one run reads the file through the tool and ends with done.
eval "$PREPARE"
eval "$CHAT" > "$TMP/out.jsonl"
grep -q '"event":"tool_end"' "$TMP/out.jsonl" && grep -q 'alpha' "$TMP/out.jsonl" \
  && tail -n 1 "$TMP/out.jsonl" | grep -q '"end_reason":"completed"' || { echo "unexpected run:" >&2; cat "$TMP/out.jsonl" >&2; exit 1; }

hyperfine -N --warmup 3 --runs "$RUNS" -n 'true' /bin/true -n 'quorvane version' "$BIN version"
hyperfine --warmup 3 --runs "$RUNS" --prepare "$PREPARE" \
  -n 'curl, same two calls' "$CURL_TWICE" \
  -n 'python client, same two calls' "$PY $TMP/client.py $PORT" \
  -n 'quorvane agent chat, one tool turn' "$CHAT"
