#!/usr/bin/env bash
# Installs what is missing (the tests' tools too), builds everything in build/ and runs every
# test; then the same suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
passed=0
# Runs ctest on a build folder (with the environment and the ctest options after --) and adds its
# count of passed tests to the total.
run_tests() {
  local dir=$1 log environment=() options=()
  shift
  while (($#)) && [ "$1" != -- ]; do environment+=("$1"); shift; done
  (($#)) && shift && options=("$@")
  log=$(mktemp)
  env "${environment[@]}" QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${options[@]}" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
  rm -f "$log"
}
# Tests and benchmarks on, also where scripts/launch.sh configured build/ without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTANDEL_BUILD_TESTS=ON -DTANDEL_BUILD_BENCH=ON
cmake --build build -j"$jobs"
# The release build alone, for a caller that wants its programs before it runs the rest.
if [ "${TANDEL_CHECK_BUILD_ONLY:-0}" = 1 ]; then
  exit 0
fi
run_tests build
if [ "${TANDEL_SKIP_SANITIZE:-0}" != 1 ]; then
  # -O1 and line tables only: half the compile time of -O2 -g, and reports still name file and line.
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDEL_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTANDEL_BUILD_BENCH=OFF
  cmake --build build-sanitize -j"$jobs"
  # The code's own tests; the packaging checks and the drives of the whole program on X servers
  # ran on the release build, and take minutes more under the sanitizers for no other code.
  run_tests build-sanitize ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 -- \
    -E '^(deb_package|install_layout|desktop_entry_valid|metainfo_valid|man_page_.*|bash_completion|window_end_to_end|window_manager|window_screen_reader|window_xwayland|window_opens_patch)$'
fi
# A short fuzz run (clang and libFuzzer, with ASan and UBSan): the seed corpus of each target and
# a few thousand mutations of it. New inputs go to a scratch folder, never into fuzz/corpus/.
if [ "${TANDEL_SKIP_FUZZ:-0}" != 1 ]; then
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTANDEL_FUZZ=ON -DTANDEL_BUILD_TESTS=OFF -DTANDEL_BUILD_BENCH=OFF -DTANDEL_BUILD_WINDOW=OFF
  cmake --build build-fuzz -j"$jobs" --target fuzz_patch_reader fuzz_apply
  for target in patch_reader apply; do
    work=$(mktemp -d)
    if ! build-fuzz/fuzz/fuzz_$target -runs=5000 -max_total_time=30 -timeout=10 \
      -dict=fuzz/patch.dict -artifact_prefix=build-fuzz/ "$work" fuzz/corpus/$target \
      >build-fuzz/fuzz_$target.log 2>&1; then
      cat build-fuzz/fuzz_$target.log
      echo "fuzz_$target failed; the input is in build-fuzz/" >&2
      exit 1
    fi
    tail -n 1 build-fuzz/fuzz_$target.log
    rm -rf "$work"
  done
fi
echo "check: $passed passed, 0 failed"
