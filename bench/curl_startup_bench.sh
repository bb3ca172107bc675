#!/usr/bin/env bash
# What loading libcurl costs a process at start-up, and that the fetcher's HTTP
# client pays it only when it sends a request. Not a test: it prints the figures.
#   1. an empty program, and the same program linked with libcurl (--no-as-needed);
#   2. kivo-fetch --version as built, and with libcurl preloaded (as if linked);
#   3. the HTTP client's probe (kivo-fetch-http-probe, which loads libcurl with
#      dlopen on its first request) on a path that sends nothing, and on a
#      request to a closed loopback port (libcurl loaded, no network).
# The two commands of a pair run alternately, so a busy machine weighs on both;
# each figure is the median wall time and the median CPU time (user + system).
# Usage: bench/curl_startup_bench.sh   (binaries from ${BUILD:-build}; RUNS=201 by default)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
RUNS=${RUNS:-201}
PROBE="$BUILD/tests/kivo-fetch-http-probe"
FETCH="$BUILD/bin/kivo-fetch"
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
command -v g++ >/dev/null || { echo "g++ is needed" >&2; exit 1; }

source "$ROOT/scripts/scratch_env.sh"
scratch_env curl-bench
echo 'int main() { return 0; }' > "$SCRATCH/empty.cc"
g++ -O2 "$SCRATCH/empty.cc" -o "$SCRATCH/empty"
g++ -O2 "$SCRATCH/empty.cc" -o "$SCRATCH/empty-curl" -Wl,--no-as-needed -lcurl
CURL_SO=$(ldconfig -p | awk '/libcurl\.so\.4 .*x86-64/ { print $NF; exit }')
unset https_proxy HTTPS_PROXY http_proxy HTTP_PROXY
echo "shared libraries: empty program $(ldd "$SCRATCH/empty" | wc -l), linked with libcurl $(ldd "$SCRATCH/empty-curl" | wc -l)"

# pair LABEL_A LABEL_B -- CMD_A... -- CMD_B...: alternating runs, medians and the difference.
pair() {
  python3 - "$RUNS" "$@" <<'PY'
import os, statistics, sys, time
runs = int(sys.argv[1]); la, lb = sys.argv[2], sys.argv[3]
rest = sys.argv[5:]; cut = rest.index("--"); cmds = (rest[:cut], rest[cut + 1:])
wall, cpu = ([], []), ([], [])
null = os.open(os.devnull, os.O_RDWR)
for i in range(runs):
    for k in (0, 1):
        t = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.dup2(null, 1); os.dup2(null, 2)
            os.execvp(cmds[k][0], cmds[k])
        _, _, ru = os.wait4(pid, 0)
        wall[k].append((time.perf_counter() - t) * 1000)
        cpu[k].append((ru.ru_utime + ru.ru_stime) * 1000)
m = lambda v: statistics.median(v)
print(f"  {la:<34} wall {m(wall[0]):7.2f} ms   cpu {m(cpu[0]):7.2f} ms")
print(f"  {lb:<34} wall {m(wall[1]):7.2f} ms   cpu {m(cpu[1]):7.2f} ms")
print(f"  {'difference':<34} wall {m(wall[1]) - m(wall[0]):7.2f} ms   cpu {m(cpu[1]) - m(cpu[0]):7.2f} ms")
PY
}

echo "medians of $RUNS runs each:"
pair "empty program" "empty program linked with libcurl" -- "$SCRATCH/empty" -- "$SCRATCH/empty-curl"
if [ -x "$FETCH" ] && [ -n "$CURL_SO" ]; then
  pair "kivo-fetch --version" "same, libcurl preloaded" -- \
    env "$FETCH" --version -- env LD_PRELOAD="$CURL_SO" "$FETCH" --version
fi
if [ -x "$PROBE" ]; then
  pair "client, nothing sent" "client, one refused request" -- \
    "$PROBE" -- "$PROBE" 1000 0 0 "http://127.0.0.1:1/"
else
  echo "no $PROBE: build the kivo-fetch-http-probe target for the client figures"
fi
