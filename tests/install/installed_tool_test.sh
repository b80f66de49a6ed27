#!/usr/bin/env bash
# `cmake --install` into a fresh prefix, and into /usr/local under a staging root, each followed
# by the installed zqfactory serving and answering with no environment variable set.
#   installed_tool_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqfactory-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null || exit 1
"$source_dir/tests/install/serve_and_call.sh" "$scratch/prefix/bin/zqfactory" ||
  { echo "FAILED: the tool installed to a fresh prefix" >&2; failures=$((failures + 1)); }

DESTDIR="$scratch/root" cmake --install "$build_dir" --prefix /usr/local >/dev/null || exit 1
"$source_dir/tests/install/serve_and_call.sh" "$scratch/root/usr/local/bin/zqfactory" ||
  { echo "FAILED: the tool installed to /usr/local" >&2; failures=$((failures + 1)); }

exit $((failures > 0))
