#!/usr/bin/env bash
# The README's sessions, run as a reader would type them: every block of commands marked
# `<!-- session: NAME -->` runs, each command's output checked against what the block shows,
# and the files marked `<!-- file: PATH... -->` are written first, as the reader saves them.
#   readme_sessions_test.sh SOURCE_DIR BUILD_DIR
#
# In a block, `$ COMMAND` is typed; the lines up to the next `$` are what it prints. A command
# that ends in `&`, or a `serve`, runs in the background (as in another terminal), and the
# session goes on once it has printed the lines shown under it. A command with a `# comment`
# after it is run and its output is not shown. The lines of one session are compared as a whole,
# in any order, since a background monitor prints between the calls; times, pids, durations and
# the reader's home are read as any. A block of `sh` marked `<!-- run: STATUS -->` runs as one
# script and must exit with STATUS.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
readme="$source_dir/README.md"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqfactory-readme-test.XXXXXX")
background=()
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

work="$scratch/work"
mkdir -p "$work" "$scratch/bin"
ln -s "$build_dir" "$work/build"
# What a station's own software does in the README's CI job: it retries the camera test up to
# three times and records the result.
cat >"$scratch/bin/station-selftest" <<'STATION'
#!/bin/sh
for try in 1 2 3; do zqfactory call getTestResult 3 >/dev/null 2>&1 && break; done
zqfactory call setTestResult 3 PASS >/dev/null
STATION
chmod +x "$scratch/bin/station-selftest"
export PATH="$build_dir/tools:$scratch/bin:$PATH"
export XDG_DATA_HOME="$scratch/home/.local/share"
export BINDER_HOST_RUNTIME_DIR="$scratch/run"
unset ZQFACTORY_INSTANCE XDG_RUNTIME_DIR

normalized() {
  sed -E -e "s|$XDG_DATA_HOME|/home/you/.local/share|g" \
    -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}/HH:MM:SS.mmm/g' \
    -e 's/pid [0-9]+/pid PID/g' -e 's/[0-9]+\.[0-9] ms/N ms/g'
}

# The README's marked blocks, one file a block: session-NAME.N, file-N with its paths in
# file-N.paths, run-N with its status in run-N.status.
blocks="$scratch/blocks"
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^```/ {
    if (inside) { inside = 0; next }
    if (other) { other = 0; next }
    if (kind != "") {
      inside = 1; n++; out = dir "/" kind "." n
      if (kind == "file") print paths > (out ".paths")
      if (kind == "run") print status > (out ".status")
      printf "" > out
      kind = ""
      next
    }
    other = 1; next
  }
  inside { print > out; next }
  other { next }
  /^<!-- session: .* -->$/ { kind = "session-" $3; next }
  /^<!-- file: .* -->$/ { kind = "file"; paths = ""; for (i = 3; i < NF; i++) paths = paths " " $i; next }
  /^<!-- run: .* -->$/ { kind = "run"; status = $3; next }
' "$readme"
[ -n "$(ls "$blocks")" ] || fail "the README has no marked blocks"

for block in $(ls "$blocks" | grep -E '^file\.[0-9]+$' | sort -t. -k2 -n); do
  for path in $(cat "$blocks/$block.paths"); do
    mkdir -p "$work/$(dirname "$path")"
    cp "$blocks/$block" "$work/$path"
    case "$path" in ci/*) [[ "$(head -c 2 "$work/$path")" == '#!' ]] && chmod +x "$work/$path" ;; esac
  done
done

# Runs the blocks of one session; compares what they printed with what they show.
run_session() { # NAME BLOCK...
  local name=$1 block line command expected="$scratch/$1.expected" actual="$scratch/$1.actual"
  shift
  : >"$expected"
  : >"$actual"
  local logs=() n=0 shown_lines=() checked
  # The block as commands and what each shows.
  local commands=() outputs=() current=-1
  for block in "$@"; do
    while IFS= read -r line; do
      if [[ "$line" == '$ '* ]]; then
        current=$((current + 1))
        commands[current]=${line#\$ }
        outputs[current]=""
      elif [ "$current" -ge 0 ]; then
        outputs[current]+="$line"$'\n'
      fi
    done <"$blocks/$block"
  done
  local i
  for ((i = 0; i <= current; i++)); do
    command=${commands[i]}
    checked=1
    [[ "$command" =~ [[:space:]]#[[:space:]] ]] && checked=0
    [ "$checked" = 1 ] && printf '%s' "${outputs[i]}" >>"$expected"
    if [[ "$command" == *'&' || "$command" =~ (^|/)zqfactory\ serve ]]; then
      n=$((n + 1))
      local log="$scratch/$name.background.$n"
      (cd "$work" && eval "exec ${command%&}") >"$log" 2>&1 &
      background+=($!)
      logs+=("$log")
      # Goes on once it printed what the block shows under it.
      local want
      want=$(printf '%s' "${outputs[i]}" | grep -c '')
      for _ in $(seq 1200); do [ "$(grep -c '' "$log")" -ge "$want" ] && break; sleep 0.05; done
    else
      (cd "$work" && eval "$command") >"$scratch/out" 2>&1
      [ "$checked" = 1 ] && cat "$scratch/out" >>"$actual"
    fi
  done
  # A monitor prints a call once it is answered, which may be after the caller printed it.
  local sorted_expected sorted_actual
  sorted_expected=$(normalized <"$expected" | sort)
  for _ in $(seq 600); do
    sorted_actual=$( (cat "$actual"; [ ${#logs[@]} -gt 0 ] && cat "${logs[@]}") | normalized | sort)
    [ "$sorted_actual" = "$sorted_expected" ] && break
    sleep 0.05
  done
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  background=()
  if [ "$sorted_actual" != "$sorted_expected" ]; then
    fail "the README's session '$name' prints other lines than it shows (< shown, > printed):"
    diff <(echo "$sorted_expected") <(echo "$sorted_actual") >&2
  fi
}

sessions=$(ls "$blocks" | sed -nE 's/^session-(.*)\.[0-9]+$/\1/p' | sort -u)
for name in $sessions; do
  run_session "$name" $(ls "$blocks" | grep -E "^session-$name\.[0-9]+$" | sort -t. -k2 -n)
done

for block in $(ls "$blocks" | grep -E '^run\.[0-9]+$' | sort -t. -k2 -n); do
  want=$(cat "$blocks/$block.status")
  (cd "$work" && bash -e "$blocks/$block") >"$scratch/out" 2>&1
  status=$?
  [ "$status" = "$want" ] ||
    { cat "$scratch/out" >&2; fail "the README's commands exit $status, not $want: $(cat "$blocks/$block")"; }
done

exit $((failures > 0))
