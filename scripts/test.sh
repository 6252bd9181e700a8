#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (CTest, all layers).
#   --tsan (first argument): builds the core, engine and web tests with
#   ThreadSanitizer in build-tsan and runs those layers; any race report fails.
# Further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=0
if [ "${1:-}" = "--tsan" ]; then
  tsan=1
  shift
fi
bash scripts/install-deps.sh --tests
jobs=$(nproc)
# No display, no sound card: SDL renders offscreen and plays into nothing.
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# The fixture servers run on Debian's python3, installed above. A version
# manager's shim first in PATH is a shell script that starts several
# processes for every interpreter start: 0.5 s on a quiet machine, and more
# than the 20 s a test gives its fixture to start on a busy one.
shims="$PWD/build-python"
mkdir -p "$shims"
ln -sfn /usr/bin/python3 "$shims/python3"
export PATH="$shims:$PATH"

source scripts/build-folders.sh
# A run that finds no test fails: a folder configured without the tests
# must never pass for a green suite.
if [ "$tsan" -eq 0 ]; then
  kvn_configure_test
  cmake --build "$KVN_TEST_BUILD" -j"$jobs"
  cd "$KVN_TEST_BUILD"
  exec ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 600 "$@"
fi

layers=(core engine web)
# Tests left out of the ThreadSanitizer run only, each with its reason.
# (none at present)
skip=()

kvn_configure_tsan
targets=()
for layer in "${layers[@]}"; do
  for f in tests/"$layer"/*_test.cpp; do
    targets+=("${layer}_$(basename "$f" .cpp)")
  done
done
cmake --build "$KVN_TSAN_BUILD" -j"$jobs" --target "${targets[@]}"

# Reports go to files: some tests capture stderr, which would swallow them.
reports="$PWD/$KVN_TSAN_BUILD/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0 second_deadlock_stack=1 exitcode=66 log_path=$reports/report"
label="^($(IFS='|'; echo "${layers[*]}"))\$"
exclude=()
[ ${#skip[@]} -eq 0 ] || exclude=(-E "^($(IFS='|'; echo "${skip[*]}"))\$")
status=0
(cd "$KVN_TSAN_BUILD" && ctest --output-on-failure --no-tests=error -j"$jobs" --timeout 600 -L "$label" "${exclude[@]}" "$@") || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -gt 0 ]; then
  echo "ThreadSanitizer: reports in ${#found[@]} test process(es):" >&2
  cat "${found[@]}" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
