#!/usr/bin/env bash
# Builds the Debian packages with CPack, checks what each carries and declares, unpacks the
# runtime package into an empty root and runs its zqfactory from there, then adds the
# development package and builds a find_package consumer against the root.
#   debian_package_test.sh SOURCE_DIR BUILD_DIR [SANITIZERS]
set -uo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
sanitize=${3:-}
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || {
  echo "skipped: dpkg-deb and dpkg-shlibdeps (Debian's dpkg-dev) are needed to build packages"
  exit 77
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqfactory-deb-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build_dir" && cpack -G DEB -B "$scratch/packages" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
runtime=$(ls "$scratch"/packages/zqfactoryinterface_*.deb 2>/dev/null)
development=$(ls "$scratch"/packages/zqfactoryinterface-dev_*.deb 2>/dev/null)
[ -f "$runtime" ] && [ -f "$development" ] || fail "expected two packages, got: $(ls "$scratch/packages")"

depends=$(dpkg-deb -f "$runtime" Depends)
[[ "$depends" == *libstdc++6* ]] ||
  fail "the runtime package does not declare its libraries: Depends: $depends"
# SQLite is declared when the tool loads it, and not when it was linked in whole.
dpkg -x "$runtime" "$scratch/unpacked" || fail "dpkg -x $runtime"
if readelf -d "$scratch/unpacked/usr/bin/zqfactory" | grep -q 'NEEDED.*libsqlite3'; then
  [[ "$depends" == *libsqlite3-0* ]] ||
    fail "the runtime package does not declare SQLite, which its tool loads: Depends: $depends"
elif [[ "$depends" == *libsqlite3-0* ]]; then
  fail "the runtime package declares SQLite, which nothing in it loads: Depends: $depends"
fi
[[ "$(dpkg-deb -f "$development" Depends)" == *"zqfactoryinterface (="* ]] ||
  fail "the development package does not depend on the runtime package"
[[ "$(dpkg-deb -c "$development")" == *ZqFactoryInterfaceConfig.cmake* ]] ||
  fail "the development package has no CMake package config"

# What an installed system has beside the program: both manual pages, the completion, the
# licence in the package's own doc folder.
contents=$(dpkg-deb -c "$runtime")
for file in ./usr/share/man/man1/zqfactory.1 ./usr/share/man/man5/zqfactory-scenario.5 \
  ./usr/share/bash-completion/completions/zqfactory ./usr/share/doc/zqfactoryinterface/LICENSE; do
  [[ "$contents" == *" $file"* ]] || fail "the runtime package has no $file"
done

dpkg -x "$runtime" "$scratch/root" || fail "dpkg -x $runtime"
"$source_dir/tests/install/serve_and_call.sh" "$scratch/root/usr/bin/zqfactory" ||
  fail "the unpacked package's zqfactory"

dpkg -x "$development" "$scratch/root" || fail "dpkg -x $development"
flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize"
cmake -S "$source_dir/tests/consumer/project" -B "$scratch/consumer" \
  -DCMAKE_PREFIX_PATH="$scratch/root/usr" -DCMAKE_CXX_FLAGS="$flags" >"$scratch/consumer.log" 2>&1 &&
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "a find_package consumer of the unpacked packages"; }
(unset LD_LIBRARY_PATH && "$scratch/consumer/consumer") || fail "the consumer of the unpacked packages"
