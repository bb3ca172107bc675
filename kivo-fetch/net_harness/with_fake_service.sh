#!/usr/bin/env bash
# Runs one command against the fake stock price service, cut off from the world.
#
#   with_fake_service.sh [--log FILE] [--host NAME] [--env NAME=VALUE]... SCENARIO -- COMMAND [ARG...]
#
# What it sets up, in a fresh network namespace holding only loopback and a
# private mount namespace (as root, or through a user namespace where allowed):
#   - a throw-away certificate authority made with openssl, bind-mounted over
#     the system CA bundle (/etc/ssl/certs/ca-certificates.crt) inside the mount
#     namespace only, so libcurl's usual peer and host-name checks run unchanged;
#     its certificates are valid from 2000 to 2099 (a frozen clock still passes);
#   - fake_service.py on 127.0.0.1, acting as the HTTPS proxy: it answers
#     CONNECT and ends TLS with a certificate for NAME (default the fetcher's
#     host, apis.data.go.kr); nothing else is reachable;
#   - a resolv.conf naming 127.0.0.1 as the name server, bind-mounted over
#     /etc/resolv.conf (where that can be done): names do not resolve, at once,
#     unless the scenario asks for a name server that never answers (below);
#   - the environment of COMMAND: https_proxy=http://127.0.0.1:<port>, unless an
#     --env names one of https_proxy, HTTPS_PROXY, http_proxy, HTTP_PROXY; each
#     --env NAME=VALUE with "{proxy}" in VALUE replaced by that address; and
#     FAKE_SERVICE_PROXY holding the address.
# COMMAND runs with the caller's standard streams; its status is this script's.
# With KIVO_FAKE_CERT_CACHE set to a folder, the certificates are made once there
# (per host name) and reused by later runs, also of other accounts; a run that finds
# none there and may not write there makes its own.
# Status 77 with "with_fake_service: skipped: <reason>" on standard error means
# the namespaces or tools are not available here (tests then skip).
#
# SCENARIO is a JSON file {"answers": [ANSWER, ...], "name_server": "silent"}; with
# "name_server" "silent" the fake also listens on 127.0.0.1:53 (UDP) and swallows
# every query, so a name look-up waits for the resolver's own time-outs (the
# resolv.conf keeps glibc's defaults: 5 seconds, 2 tries). Each connection to the fake
# (a CONNECT tunnel or a plain request) plays the next ANSWER, the last one again
# once the list is used up, and is closed after it. ANSWER keys, all optional:
#   "status"               HTTP status (200)
#   "body" / "body_json"   body as text / as a JSON value written compactly ("")
#   "headers"              extra response headers {"Name": "value"}
#   "stall_before_head_ms" pause before anything is sent back
#   "stall_after_head_ms"  pause after the head and the first half of the body
#   "short_by"             Content-Length claims this many bytes more than sent
#   "endless_body"         true: after the head, filler bytes until the client
#                          leaves (no Content-Length; the status and body are unused)
#   "cert"                 "good" (default), "wrong_host" (signed by the CA for
#                          another name) or "untrusted" (right name, unknown CA)
#
# --log FILE receives the fake's JSON Lines log, one object per event with "t"
# (monotonic seconds) and "event": "listening" (port), "dns_query" (a query the
# silent name server swallowed), "connect" (target, headers:
# header names), "tls_error" (answer, cert, error), "request" (line: the request
# line, headers: names, tls, answer: its index), "answered" (answer, status),
# "client_left" (answer), "connection_error". The log holds the request lines,
# API key included: keep it out of what a test searches for the key.
set -euo pipefail

me="$(readlink -f "$0")"
here="$(dirname "$me")"

skip() { echo "with_fake_service: skipped: $*" >&2; exit 77; }
die() { echo "with_fake_service: $*" >&2; exit 70; }

# ---- inside the namespaces ------------------------------------------------------
if [[ "${1:-}" == "--inside" ]]; then
  work="$2"; shift 2
  ip link set lo up
  mount --bind "$work/certs/ca.pem" /etc/ssl/certs/ca-certificates.crt
  echo "nameserver 127.0.0.1" > "$work/resolv.conf"
  if ! mount --bind "$work/resolv.conf" /etc/resolv.conf 2>/dev/null; then
    # Without it names still fail at once (nothing but loopback is reachable); only
    # a silent name server cannot be met.
    if "$KIVO_FAKE_PYTHON" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])).get("name_server") != "silent")' \
        "$work/scenario.json"; then
      skip "cannot bind-mount a resolv.conf over /etc/resolv.conf"
    fi
  fi
  "$KIVO_FAKE_PYTHON" "$here/fake_service.py" --scenario "$work/scenario.json" --log "$work/log" \
    --certs "$work/certs" --port-file "$work/port" --lifetime 60 &
  fake_pid=$!
  for _ in $(seq 1 200); do
    [[ -s "$work/port" ]] && break
    kill -0 "$fake_pid" 2>/dev/null || die "the fake service did not start"
    sleep 0.05
  done
  [[ -s "$work/port" ]] || { kill "$fake_pid"; die "the fake service did not start in time"; }
  proxy="http://127.0.0.1:$(cat "$work/port")"
  export FAKE_SERVICE_PROXY="$proxy"
  unset https_proxy HTTPS_PROXY http_proxy HTTP_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  own_proxy=0
  while [[ "$1" != "--" ]]; do
    name="${1%%=*}"; value="${1#*=}"
    case "$name" in https_proxy|HTTPS_PROXY|http_proxy|HTTP_PROXY) own_proxy=1 ;; esac
    export "$name=${value//\{proxy\}/$proxy}"
    shift
  done
  shift
  [[ "$own_proxy" == 1 ]] || export https_proxy="$proxy"
  set +e
  "$@"
  status=$?
  set -e
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  exit "$status"
fi

# ---- outside: arguments, tools, certificates --------------------------------------
log=""
host="apis.data.go.kr"
envs=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --log) log="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --env) [[ "$2" == *=* ]] || die "--env wants NAME=VALUE"; envs+=("$2"); shift 2 ;;
    --) die "no scenario file before --" ;;
    *) break ;;
  esac
done
[[ $# -ge 3 && "$2" == "--" ]] || die "usage: with_fake_service.sh [--log FILE] [--host NAME] [--env NAME=VALUE]... SCENARIO -- COMMAND [ARG...]"
scenario="$1"; shift 2
[[ -r "$scenario" ]] || die "cannot read scenario $scenario"

for tool in unshare ip mount flock python3 openssl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
# The system's interpreter starts fastest; a version manager's shim can take a second.
if [[ -x /usr/bin/python3 ]]; then export KIVO_FAKE_PYTHON=/usr/bin/python3
else export KIVO_FAKE_PYTHON="$(command -v python3)"; fi
[[ -f /etc/ssl/certs/ca-certificates.crt ]] || skip "no system CA bundle at /etc/ssl/certs/ca-certificates.crt"
# Plain namespaces where this user may make them, else inside a user namespace; where
# neither can be made, unshare's own words say why (no rights, no user namespaces, a
# root that is not a mount point).
if plain_err=$(unshare --net --mount true 2>&1); then
  ns=(unshare --net --mount)
elif mapped_err=$(unshare --map-root-user --net --mount true 2>&1); then
  ns=(unshare --map-root-user --net --mount)
else
  why="${plain_err:-unshare --net --mount failed}"
  [[ "$mapped_err" == "$plain_err" || -z "$mapped_err" ]] || why+="; with a user namespace: $mapped_err"
  skip "cannot make network and mount namespaces here: ${why//$'\n'/ }"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kivo-fake-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$scenario" "$work/scenario.json"
: > "$work/log"

# Certificates: a trusted CA, a second CA nobody trusts, and three leaves.
make_certs() {
mkdir -p "$work/certs" "$work/ca/new"
cat > "$work/ca/openssl.cnf" <<EOF
[ ca ]
default_ca = fake_ca
[ fake_ca ]
database = $work/ca/index.txt
new_certs_dir = $work/ca/new
serial = $work/ca/serial
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
[ v3_ca ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ leaf ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:\$ENV::LEAF_HOST
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
: > "$work/ca/index.txt"
echo 1000 > "$work/ca/serial"
c="$work/certs"
export LEAF_HOST="$host"
sign() { # sign <csr> <out> <extensions> <ca cert or -selfsign> <ca key>
  local issuer=(-cert "$4")
  [[ "$4" == "-selfsign" ]] && issuer=(-selfsign)
  openssl ca -batch -notext -config "$work/ca/openssl.cnf" -in "$1" -out "$2" -extensions "$3" \
    "${issuer[@]}" -keyfile "$5" -startdate 20000101000000Z -enddate 20991231235959Z >"$work/ca/openssl.out" 2>&1 \
    || die "openssl could not sign $2: $(tail -3 "$work/ca/openssl.out")"
}
newkey() { # newkey <name> <common name>
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$2" \
    -keyout "$c/$1.key" -out "$work/ca/$1.csr" >/dev/null 2>&1 || die "openssl could not make a key"
}
newkey ca "Fake Service Test CA";    sign "$work/ca/ca.csr" "$c/ca.pem" v3_ca -selfsign "$c/ca.key"
newkey other "Untrusted Test CA";    sign "$work/ca/other.csr" "$c/other.pem" v3_ca -selfsign "$c/other.key"
newkey good "$host";                 LEAF_HOST="$host" sign "$work/ca/good.csr" "$c/good.pem" leaf "$c/ca.pem" "$c/ca.key"
newkey wrong_host "wrong.invalid";   LEAF_HOST="wrong.invalid" sign "$work/ca/wrong_host.csr" "$c/wrong_host.pem" leaf "$c/ca.pem" "$c/ca.key"
newkey untrusted "$host";            LEAF_HOST="$host" sign "$work/ca/untrusted.csr" "$c/untrusted.pem" leaf "$c/other.pem" "$c/other.key"
}
# from_cache DIR: the certificates for $host from the cache folder DIR, made there once
# under its lock and readable by every account (throw-away keys of a test CA); fails,
# saying nothing, where DIR holds none that this account can read or make.
from_cache() {
  local dir=$1 cache=$1/$host
  mkdir -p "$dir" 2>/dev/null || return 1
  # the lock is taken on a descriptor opened for reading where the file is there: a
  # cache that one account made serves another
  if [[ -r "$dir/.lock" ]]; then exec 9<"$dir/.lock"
  elif [[ ! -e "$dir/.lock" && -w "$dir" ]]; then exec 9>>"$dir/.lock"
  else return 1; fi
  flock 9
  if [[ ! -s "$cache/untrusted.pem" ]]; then
    if [[ ! -w "$dir" ]]; then exec 9<&-; return 1; fi
    make_certs
    rm -rf "$cache" && cp -r "$work/certs" "$cache.tmp$$" && chmod -R a+rX "$cache.tmp$$" \
      && mv -T "$cache.tmp$$" "$cache"
  fi
  exec 9<&-
  mkdir -p "$work/certs" && cp "$cache"/* "$work/certs/" 2>/dev/null
}
if [[ -z "${KIVO_FAKE_CERT_CACHE:-}" ]] || ! from_cache "$KIVO_FAKE_CERT_CACHE"; then
  make_certs
fi

set +e
"${ns[@]}" -- bash "$me" --inside "$work" "${envs[@]}" -- "$@"
status=$?
set -e
[[ -n "$log" ]] && cp "$work/log" "$log"
exit "$status"
