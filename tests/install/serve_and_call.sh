#!/usr/bin/env bash
# Runs an installed zqfactory as a user would, with no library path set: `serve` on a fresh
# store, a write and a read through `call`, then stops the service.
#   serve_and_call.sh ZQFACTORY
set -uo pipefail
zqfactory=$1
unset LD_LIBRARY_PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/zqfactory-installed.XXXXXX")
service=""
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export BINDER_HOST_RUNTIME_DIR="$work/run"

"$zqfactory" serve --name installed --store "$work/factory.db" >"$work/serve.log" 2>&1 &
service=$!
for _ in $(seq 1200); do
  "$zqfactory" version --name installed >/dev/null 2>&1 && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.05
done
"$zqfactory" call --name installed setDeviceInfo 8 SN-INSTALLED >/dev/null &&
  answer=$("$zqfactory" call --name installed getDeviceInfo 8) &&
  [[ "$answer" == *SN-INSTALLED* ]] && exit 0
echo "FAILED: $zqfactory did not serve and answer; the service said:" >&2
cat "$work/serve.log" >&2
echo "and the call said: ${answer:-nothing}" >&2
exit 1
