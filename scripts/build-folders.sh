# Sourced by the README's two commands and by CI: the build folder of each
# command and the one line that configures it. Each command has a folder of
# its own, so neither undoes the other's build: the run command builds the
# program alone, keeping compiler warnings as warnings (a newer compiler may
# warn of new things); the test command builds every test and benchmark with
# warnings as errors. Every option that differs is given, whatever the
# folder's cache holds from before.
KVN_RUN_BUILD=build-run
KVN_TEST_BUILD=build
KVN_TSAN_BUILD=build-tsan

# kvn_configure FOLDER CMAKE-OPTIONS...: run from the checkout's top.
kvn_configure() {
  local dir="$1"
  shift
  # A folder configured from another checkout (copied or moved here) is one
  # cmake refuses to reconfigure: start its cache afresh.
  if [ -f "$dir/CMakeCache.txt" ]; then
    local home
    home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")"
    if [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$(pwd -P)" ]; then
      echo "build: $dir was configured for ${home:-another checkout}; configuring it afresh" >&2
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
  fi
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_FUZZ=OFF "$@" >/dev/null
}

kvn_configure_run() {
  kvn_configure "$KVN_RUN_BUILD" -DKVN_BUILD_TESTS=OFF -DKVN_BUILD_BENCH=OFF -DKVN_WERROR=OFF -DKVN_SANITIZE=
}

kvn_configure_test() {
  kvn_configure "$KVN_TEST_BUILD" -DKVN_BUILD_TESTS=ON -DKVN_BUILD_BENCH=ON -DKVN_WERROR=ON -DKVN_SANITIZE=
}

# ThreadSanitizer: the core, engine and web tests (scripts/test.sh --tsan).
kvn_configure_tsan() {
  kvn_configure "$KVN_TSAN_BUILD" -DKVN_BUILD_TESTS=ON -DKVN_BUILD_BENCH=OFF -DKVN_WERROR=ON -DKVN_SANITIZE=thread
}
