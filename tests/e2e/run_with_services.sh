#!/usr/bin/env bash
# Runs a command beside the HTTPS test service and the browser host, and stops both after it:
#   run_with_services.sh [--port N] [--pages DIR] [--file PATH=FILE]... COMMAND...
# The service serves DIR (default tests/e2e/pages), and each FILE at its address PATH, and
# listens on 127.0.0.1 (port N, default a free one) with a certificate of the
# test CA; the host maps the test names to 127.0.0.1 and trusts that certificate only for
# this run. The command gets NORVANE_BROWSER_HOST, NORVANE_BROWSER_TOKEN,
# NORVANE_TEST_ORIGIN and NORVANE_TEST_SERVICE_LOG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
port=0
pages=$here/pages
files=()
while true; do
  case "${1:-}" in
    --port) port=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --file) files+=(--file "$2"); shift 2 ;;
    *) break ;;
  esac
done
state=${NORVANE_E2E_STATE:?}
if [ "$port" = 443 ]; then
  # Port 443 is the client's; other build folders' runs in this network wait for it too.
  net=$(readlink /proc/self/ns/net 2>/dev/null | tr -dc '0-9')
  exec 8>"/tmp/norvane-https-port-443${net:+-net$net}.lock"
  flock -w 240 8 || { echo "run_with_services: port 443 stays taken by another run" >&2; exit 1; }
fi
mkdir -p "$state"
run=$(mktemp -d "$state/run.XXXXXX")
"$here/certs.sh" "$state/certs"

pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$run"
}
trap stop EXIT

wait_line() {  # file pattern pid: prints the first matching line, while the process pid lives
  for _ in $(seq 1200); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  grep -m1 -E "$2" "$1" 2>/dev/null && return 0
  echo "run_with_services: no '$2' in $1:" >&2; cat "$1" >&2
  if grep -q EADDRINUSE "$1" 2>/dev/null; then
    echo "run_with_services: the port is taken; listening there now:" >&2
    ss -ltnpH "sport = :$port" >&2 2>/dev/null || true
  fi
  return 1
}

# The service ends when its standard input closes; this shell keeps the pipe open.
exec 7> >(node "$here/service/server.js" --port "$port" --cert "$state/certs/server.pem" \
  --key "$state/certs/server.key" --pages "$pages" "${files[@]}" --log "$run/requests.jsonl" >"$run/service.out" 2>&1 8>&-)
pids+=($!)
service_port=$(wait_line "$run/service.out" '^SERVING ' "${pids[0]}" | awk '{print $2}')
[ -n "$service_port" ] || exit 1

origin="https://localhost"
[ "$service_port" = 443 ] || origin="$origin:$service_port"
# The service's pages reach the pages' channel; from loopback they would without the grant.
node "$root/browser-host/host.js" --service-origin "$origin" \
  --chromium-arg "--host-resolver-rules=MAP localhost 127.0.0.1, MAP hostile.test 127.0.0.1" \
  --chromium-arg "--ignore-certificate-errors-spki-list=$(cat "$state/certs/spki.txt")" \
  >"$run/host.out" 2>"$run/host.err" </dev/null 8>&- &
pids+=($!)
host_pid=$!
read -r _ address token < <(wait_line "$run/host.out" '^LISTENING ' "$host_pid") || true
[ -n "${token:-}" ] || { echo "run_with_services: the browser host did not start:" >&2; cat "$run/host.err" >&2; exit 1; }
# The client's version query allows 2 s: start it only once the host knows the version.
wait_line "$run/host.out" '^VERSION ' "$host_pid" >/dev/null || { cat "$run/host.err" >&2; exit 1; }

set +e
NORVANE_BROWSER_HOST=$address NORVANE_BROWSER_TOKEN=$token NORVANE_TEST_ORIGIN=$origin \
  NORVANE_TEST_SERVICE_LOG="$run/requests.jsonl" "$@" 8>&-
code=$?
set -e
if [ $code -ne 0 ]; then echo "--- host stderr:" >&2; tail -n 30 "$run/host.err" >&2; fi
exit $code
