#!/usr/bin/env bash
# tools/demo as a user runs it: exit 0 and nothing left behind; a call that answers wrongly makes
# it exit 1; Ctrl-C stops it and its service and still cleans up.
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
demo="$source_dir/tools/demo"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqfactory-demo-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
left_behind() { [ -n "$(ls -A "$1")" ]; }

# A build folder whose zqfactory forwards to the real one, except where a case says otherwise.
fake="$scratch/fake-build"
mkdir -p "$fake/tools"
cat >"$fake/tools/zqfactory" <<FAKE
#!/usr/bin/env bash
case " \$* " in
  *" getTestResult "*)
    if [ -n "\${BREAK_GET_TEST_RESULT:-}" ]; then
      echo 'intValue: 0'; echo 'strValue: "camera:FAIL"'; exit 0
    fi ;;
  *" dump "*)
    if [ -n "\${HANG_ON_DUMP:-}" ]; then touch "\$HANG_ON_DUMP"; exec sleep 30; fi ;;
esac
exec "$build_dir/tools/zqfactory" "\$@"
FAKE
chmod +x "$fake/tools/zqfactory"

run_demo() { # TMP BUILD: runs the demo with its temporary files in TMP
  TMPDIR=$1 "$demo" "$2" >"$scratch/out" 2>&1
}

tmp="$scratch/tmp-ok" && mkdir "$tmp"
run_demo "$tmp" "$build_dir" || { cat "$scratch/out"; fail "the demo exited $? on a good build"; }
left_behind "$tmp" && fail "the demo left $(ls -A "$tmp") behind"
# Each command it shows pastes: the shell reads a JSON argument back as one word.
grep -qxF "\$ zqfactory call --name demo -d '{\"slot\":0,\"plmn\":46000}' getBoundPlmnInfo" "$scratch/out" ||
  fail "the demo does not show its commands quoted: $(grep -F getBoundPlmnInfo "$scratch/out")"

tmp="$scratch/tmp-broken" && mkdir "$tmp"
BREAK_GET_TEST_RESULT=1 run_demo "$tmp" "$fake"
status=$?
[ "$status" = 1 ] || fail "a wrong answer made the demo exit $status, not 1"
grep -q "1 of [0-9]* calls did not answer as expected" "$scratch/out" ||
  fail "the demo did not say which call went wrong: $(tail -n 3 "$scratch/out")"
left_behind "$tmp" && fail "a failed demo left $(ls -A "$tmp") behind"

# Ctrl-C reaches the whole foreground process group, so the case runs the demo in its own.
tmp="$scratch/tmp-interrupted" && mkdir "$tmp"
marker="$scratch/hanging"
# A background job starts with SIGINT ignored, which a script cannot trap: restore it.
HANG_ON_DUMP=$marker TMPDIR=$tmp setsid env --default-signal=INT "$demo" "$fake" >"$scratch/out" 2>&1 &
demo_pid=$!
# Waits for the event, not a time: a sanitizer build on a busy machine takes its time to get there;
# the bound only ends a demo that went wrong without exiting.
for _ in $(seq 3000); do [ -e "$marker" ] || ! kill -0 "$demo_pid" 2>/dev/null && break; sleep 0.05; done
[ -e "$marker" ] || fail "the interrupted case never reached its last call"
kill -INT -- "-$demo_pid"
wait "$demo_pid"
status=$?
[ "$status" = 130 ] || fail "Ctrl-C made the demo exit $status, not 130"
for _ in $(seq 600); do left_behind "$tmp" || break; sleep 0.05; done
left_behind "$tmp" && fail "an interrupted demo left $(ls -A "$tmp") behind"
pgrep -f "zqfactory serve --name demo --store $tmp" >/dev/null &&
  fail "an interrupted demo left its service running"

exit $((failures > 0))
