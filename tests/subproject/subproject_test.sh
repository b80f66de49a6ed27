#!/usr/bin/env bash
# This project added to a parent with add_subdirectory, built with a warning flag this tree is
# not kept clean of (as a newer compiler would warn), and a program of the parent's own that
# includes the library's headers under -Wpedantic -Werror and C++14 of its own: the parent
# builds and runs, gets none of the tests or benchmarks, and its install holds only its own
# files.
#   subproject_test.sh SOURCE_DIR [SANITIZERS]
set -uo pipefail
source_dir=$(cd "$1" && pwd)
sanitize=${2:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqfactory-subproject-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# -Wpadded warns on this tree as a newer compiler might on some new check.
flags="-Wpadded"
[ -n "$sanitize" ] && flags="$flags -fsanitize=$sanitize"
cmake -S "$source_dir/tests/subproject/project" -B "$scratch/build" \
  -DZQ_SOURCE_DIR="$source_dir" -DCMAKE_CXX_FLAGS="$flags" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; fail "configuring the parent project"; }
cmake --build "$scratch/build" -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
  { tail -n 30 "$scratch/build.log"; fail "building the parent project"; }
grep -q 'warning:' "$scratch/build.log" ||
  fail "-Wpadded gave no warning, so the parent build did not show that warnings do not stop it"
[ -e "$scratch/build/zqfactoryinterface/tests" ] && fail "the parent got this project's tests"
[ -e "$scratch/build/zqfactoryinterface/bench" ] && fail "the parent got the benchmarks"
"$scratch/build/parent_app" || fail "the parent's program"

cmake --install "$scratch/build" --prefix "$scratch/prefix" >/dev/null || fail "the parent's install"
installed=$(cd "$scratch/prefix" && find . -type f | sort)
[ "$installed" = "./bin/parent_app" ] || fail "the parent's install holds more than its program: $installed"
