#!/usr/bin/env bash
# session.load and session.list of large sessions through the real binary, against references measured in
# the same run on the same files (kept in the page cache):
#
#   memchr: a C++ loop that reads the file and counts its line feeds with memchr (compiled here);
#   json.loads: python's json.loads of every line of the file (in-process time, no start-up).
#
# For each size (1k, 10k, 100k records of ~300 bytes, the stored format) it reports the best of N runs of
#   load      session.load of the whole session in a fresh process whose answers go to /dev/null, less the
#             same process answering only a ping (the back end's own time: reading, checking, writing the
#             answer; requests read from a file run at once, so one load per process);
#   pipe      the same load in one warm process, request written to the answer line read through the pipe
#             (the client reads in 1 MiB blocks; on a virtual machine moving a large answer through a pipe
#             can cost more than the load itself);
#   page      session.load with limit 20 (the first page) and with offset total-20 (the last page);
#   list      session.list over 10 sessions of that size (a fresh process each time: the list cache is cold);
# each as a multiple of its reference, and the cost per record. Then the peak RSS (VmHWM) of a fresh process
# that answered one whole load of the largest session, against the file size, and session.list over S
# sessions of R records against the memchr loop over all their bytes.
#
# Usage: bench/session_load_bench.sh [BIN] [--runs=N] [--list-sessions=S] [--list-records=R]
set -euo pipefail
cd "$(dirname "$0")/.."

bin=""
runs=5
list_sessions=1000
list_records=1000
for arg in "$@"; do
  case "$arg" in
    --runs=*) runs="${arg#*=}" ;;
    --list-sessions=*) list_sessions="${arg#*=}" ;;
    --list-records=*) list_records="${arg#*=}" ;;
    *) bin="$arg" ;;
  esac
done
if [[ -z "$bin" ]]; then
  for candidate in build/bench/bin/quorvane build/release/bin/quorvane; do
    if [[ -x "$candidate" ]]; then bin="$candidate"; break; fi
  done
fi
[[ -x "$bin" ]] || { echo "no quorvane binary: build the bench or release preset, or pass BIN" >&2; exit 2; }
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

work="$(mktemp -d -t qv-session-load-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

cat >"$work/scan.cpp" <<'EOF'
// Reads each file named on the command line whole and counts its line feeds with memchr; prints the
// best time over `runs` passes in seconds and the count.
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
int main(int argc, char** argv) {
  const int runs = std::atoi(argv[1]);
  double best = 1e9;
  unsigned long lines = 0;
  std::vector<char> buf(1 << 20);
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    lines = 0;
    for (int i = 2; i < argc; ++i) {
      const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
      std::string content;
      for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        content.append(buf.data(), static_cast<std::size_t>(n));
      }
      ::close(fd);
      const char* p = content.data();
      const char* end = p + content.size();
      while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) break;
        ++lines;
        p = static_cast<const char*>(nl) + 1;
      }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::printf("%.6f %lu\n", best, lines);
}
EOF
g++ -O2 -std=c++17 -o "$work/scan" "$work/scan.cpp"

/usr/bin/python3 - "$bin" "$work" "$runs" "$list_sessions" "$list_records" <<'EOF'
import json, os, subprocess, sys, time, uuid

binary, work, runs, list_sessions, list_records = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
home = os.path.join(work, "home")
os.makedirs(home)
text = "Please look at the build log and tell me which test failed and why, then fix it. " * 2


def write_session(path, n):
    with open(path, "w") as f:
        for i in range(n):
            if i % 2 == 0:
                message = {"content": text[: 150 + i % 40], "role": "user"}
            else:
                message = {"content": [{"text": text[: 120 + i % 40], "type": "text"}], "role": "assistant"}
            f.write(json.dumps({"record_id": str(uuid.UUID(int=i, version=4)), "ts": "2026-03-01T08:05:09.042Z",
                                "message": message}, separators=(",", ":"), ensure_ascii=False) + "\n")


def scan(paths, n=runs):
    out = subprocess.run([os.path.join(work, "scan"), str(n)] + paths, capture_output=True, text=True, check=True)
    return float(out.stdout.split()[0])


def json_loads_time(path):
    best = 1e9
    for _ in range(runs):
        with open(path, "rb") as f:
            t0 = time.perf_counter()
            for line in f:
                json.loads(line)
            best = min(best, time.perf_counter() - t0)
    return best


class Stdio:
    def __init__(self):
        env = dict(os.environ, HOME=home, QUORVANE_LOCK_FILE=os.path.join(work, "lock-%d" % time.monotonic_ns()))
        self.p = subprocess.Popen([binary, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, cwd=home, bufsize=0)
        self.n = 0

    def timed(self, method, params):
        self.n += 1
        line = json.dumps({"id": "b%d" % self.n, "method": method, "params": params}) + "\n"
        t0 = time.perf_counter()
        self.p.stdin.write(line.encode())
        self.p.stdin.flush()
        # Large reads straight from the pipe: a buffered readline of a long line costs the client more
        # than the back end's answer.
        chunks = []
        while True:
            chunk = os.read(self.p.stdout.fileno(), 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
            if chunk.endswith(b"\n"):
                break
        answer = b"".join(chunks)
        elapsed = time.perf_counter() - t0
        if b'"error"' in answer[:200]:
            raise SystemExit("error answer: %r" % answer[:300])
        return elapsed, answer

    def hwm_kb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            for l in f:
                if l.startswith("VmHWM:"):
                    return int(l.split()[1])

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def best(f):
    return min(f() for _ in range(runs))


def env_for_process():
    return dict(os.environ, HOME=home, QUORVANE_LOCK_FILE=os.path.join(work, "lock-%d" % time.monotonic_ns()))


def process_time(requests):
    """Best wall time of a fresh `quorvane stdio` reading `requests` from a file, answers to /dev/null."""
    path = os.path.join(work, "requests.jsonl")
    with open(path, "w") as f:
        for i, (method, params) in enumerate(requests):
            f.write(json.dumps({"id": "r%d" % i, "method": method, "params": params}) + "\n")

    def once():
        with open(path, "rb") as f:
            t0 = time.perf_counter()
            subprocess.run([binary, "stdio"], stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=env_for_process(), cwd=home, check=True)
            return time.perf_counter() - t0
    return best(once)


def list_dir_of(name, sessions, records):
    d = os.path.join(work, name)
    os.makedirs(d)
    write_session(os.path.join(d, "proto.jsonl"), records)
    with open(os.path.join(d, "proto.jsonl"), "rb") as f:
        proto = f.read()
    os.remove(os.path.join(d, "proto.jsonl"))
    paths = []
    for i in range(sessions):
        p = os.path.join(d, "l%05d.jsonl" % i)
        with open(p, "wb") as f:
            f.write(proto)
        paths.append(p)
    return d, paths


def one_list(d, sessions):
    q = Stdio()
    q.timed("ping", {})
    t, answer = q.timed("session.list", {"sessions_dir": d, "per_page": 1})
    q.close()
    assert b'"total":%d' % sessions in answer, answer[:200]
    return t


print("binary: %s; best of %d runs; files in the page cache" % (binary, runs))
print()
print("%-7s %7s | %8s %8s | %8s %6s %6s | %8s %6s %6s | %8s %7s %8s %7s | %8s %7s %6s" % (
    "records", "file MB", "memchr s", "loads s", "load s", "/loads", "us/rec", "pipe s", "/loads", "us/rec",
    "first20", "/memchr", "last20", "/memchr", "list10 s", "/memchr", "us/rec"))
sessions = os.path.join(work, "sessions")
os.makedirs(sessions)
q = Stdio()
q.timed("ping", {})
largest = None
for n in (1000, 10000, 100000):
    sid = "s%d" % n
    path = os.path.join(sessions, sid + ".jsonl")
    write_session(path, n)
    largest = (sid, path)
    size = os.path.getsize(path)
    ref_scan = scan([path])
    ref_loads = json_loads_time(path)
    base = {"session_id": sid, "sessions_dir": sessions}
    load = process_time([("ping", {}), ("session.load", base)]) - process_time([("ping", {})])
    pipe = best(lambda: q.timed("session.load", base)[0])
    first = best(lambda: q.timed("session.load", dict(base, limit=20))[0])
    last = best(lambda: q.timed("session.load", dict(base, offset=n - 20, limit=20))[0])
    list_d, list_paths = list_dir_of("list%d" % n, 10, n)
    listed = best(lambda: one_list(list_d, 10))
    list_ref = scan(list_paths)
    print("%-7d %7.1f | %8.4f %8.4f | %8.4f %6.2f %6.2f | %8.4f %6.2f %6.2f | %8.4f %7.1f %8.4f %7.1f | %8.4f %7.2f %6.3f" % (
        n, size / 1e6, ref_scan, ref_loads, load, load / ref_loads, load / n * 1e6, pipe, pipe / ref_loads,
        pipe / n * 1e6, first, first / ref_scan, last, last / ref_scan, listed, listed / list_ref,
        listed / (10 * n) * 1e6))
q.close()

# Peak RSS of a fresh process answering one whole load of the largest session.
q = Stdio()
q.timed("ping", {})
idle = q.hwm_kb()
q.timed("session.load", {"session_id": largest[0], "sessions_dir": sessions})
peak = q.hwm_kb()
q.close()
size_mb = os.path.getsize(largest[1]) / 1e6
print()
print("peak RSS after one whole load of %s: %.1f MB (idle %.1f MB; growth %.1f MB = %.2f x the %.1f MB file)" % (
    largest[0], peak / 1e3, idle / 1e3, (peak - idle) / 1e3, (peak - idle) / 1e3 / size_mb, size_mb))

# session.list over many sessions: a fresh process per run, so the list cache is cold.
list_dir, paths = list_dir_of("list", list_sessions, list_records)
ref = scan(paths)
listed = best(lambda: one_list(list_dir, list_sessions))
print()
print("session.list over %d sessions of %d records (%.0f MB): %.4f s against a memchr scan of the same bytes %.4f s"
      " = %.2f x" % (list_sessions, list_records, sum(os.path.getsize(p) for p in paths) / 1e6, listed, ref,
                     listed / ref))
EOF
