#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# into a library of its own (.lib-san), then runs the test suite with the
# sanitizer runtime preloaded into R. Fails on a failing test and on any
# sanitizer report, even one that did not change the exit status.
#
# R itself is not instrumented, so the ASan runtime has to be preloaded to
# come first in the process; leak detection is off because R keeps much of
# its memory until exit on purpose.
#
# Usage: tools/sanitize.sh   (from the Makefile: make sanitize)
# SANITIZE_TEST_FILTER picks the test files (a regex on the names, as
# PLUMTIDE_TEST_FILTER for make test); by default the files that drive the
# compiled routines run (tools/compiled-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
CXX_BIN=${SANITIZE_CXX:-g++}
san_lib=$root/.lib-san
dep_lib=$root/.lib

work=$(mktemp -d "${TMPDIR:-/tmp}/plumtide-san.XXXXXX")
trap 'rm -rf "$work"' EXIT

libasan=$("$CXX_BIN" -print-file-name=libasan.so)
if [ ! -e "$libasan" ]; then
  echo "sanitize: no libasan.so next to $CXX_BIN ($libasan)" >&2
  exit 1
fi

san_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# Compiler flags for every C++ standard R might pick, and for C; linking
# needs the sanitizers too, since R links shared objects without CXXFLAGS.
makevars=$work/Makevars
cat >"$makevars" <<EOF
SAN_FLAGS = $san_flags
CFLAGS = -g -O1 \$(SAN_FLAGS)
CXXFLAGS = -g -O1 \$(SAN_FLAGS)
CXX11FLAGS = -g -O1 \$(SAN_FLAGS)
CXX14FLAGS = -g -O1 \$(SAN_FLAGS)
CXX17FLAGS = -g -O1 \$(SAN_FLAGS)
CXX20FLAGS = -g -O1 \$(SAN_FLAGS)
LDFLAGS = \$(SAN_FLAGS)
EOF

# allocator_may_return_null: a board far too large for memory must fail
# the way it does without ASan, with R's own allocation error, rather than
# ASan stopping the process.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:print_summary=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The runner: R with the ASan runtime loaded ahead of everything else.
san_env=(env "LD_PRELOAD=$libasan" "R_LIBS=$san_lib:$dep_lib")

# Any of these in the output is a finding, whatever the exit status says.
report_pattern='runtime error|ERROR: AddressSanitizer|ERROR: LeakSanitizer|AddressSanitizer:DEADLYSIGNAL|SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer)'

# Runs "$@" under the sanitizer runtime with its output in $2's log file;
# answers 0 only for a clean run.
run_checked() {
  local log=$1
  shift
  local status=0
  "${san_env[@]}" "$@" >"$log" 2>&1 || status=$?
  if grep -Eq "$report_pattern" "$log"; then
    return 2
  fi
  return "$status"
}

# 1. The canary: a deliberate heap overflow, built with the same flags, must
# be caught; otherwise a broken setup would let every run pass.
mkdir -p "$work/canary"
cat >"$work/canary/canary.cpp" <<'EOF'
#include <R.h>
#include <Rinternals.h>
#include <vector>
extern "C" SEXP canary_overflow(SEXP n) {
  std::vector<int> cells(3, 1);
  int at = Rf_asInteger(n);
  return Rf_ScalarInteger(cells[at]);
}
EOF
(cd "$work/canary" && R_MAKEVARS_USER=$makevars "$R" CMD SHLIB -o canary.so canary.cpp >build.log 2>&1) || {
  cat "$work/canary/build.log" >&2
  echo "sanitize: could not build the canary" >&2
  exit 1
}
canary_status=0
run_checked "$work/canary/run.log" "$RSCRIPT" -e \
  "dyn.load('$work/canary/canary.so'); invisible(.Call('canary_overflow', 3L))" ||
  canary_status=$?
if [ "$canary_status" -ne 2 ]; then
  cat "$work/canary/run.log" >&2
  echo "sanitize: the deliberate overflow went unreported; the setup is broken" >&2
  exit 1
fi
echo "sanitize: canary overflow reported as expected"

# 2. The package, from a copy of its sources so that the objects of the
# ordinary build in src/ are neither used nor replaced.
mkdir -p "$work/plumtide" "$san_lib"
cp -R DESCRIPTION NAMESPACE R src "$work/plumtide/"
for extra in LICENSE man inst; do
  if [ -e "$extra" ]; then cp -R "$extra" "$work/plumtide/"; fi
done
rm -f "$work/plumtide"/src/*.o "$work/plumtide"/src/*.so
R_LIBS=$dep_lib R_MAKEVARS_USER=$makevars \
  "$R" CMD INSTALL --no-multiarch --no-test-load --library="$san_lib" \
  "$work/plumtide"

so=$san_lib/plumtide/libs/plumtide.so
if ! nm -D "$so" | grep '__asan_' >/dev/null; then
  echo "sanitize: $so is not instrumented" >&2
  exit 1
fi
loaded=$("${san_env[@]}" "$RSCRIPT" -e 'cat(find.package("plumtide"))' 2>/dev/null)
if [ "$loaded" != "$san_lib/plumtide" ]; then
  echo "sanitize: tests would load plumtide from $loaded, not $san_lib" >&2
  exit 1
fi

# 3. The suite, with the tests that CRAN would skip (gctorture) included.
source "$root/tools/compiled-tests.sh"
export PLUMTIDE_TEST_FILTER=${SANITIZE_TEST_FILTER:-$compiled_tests}
export NOT_CRAN=${NOT_CRAN:-true}
# Browser and multi-process tests skip themselves here; they run once in
# the plain suite.
export PLUMTIDE_MEMCHECK=true
log=$work/tests.log
status=0
run_checked "$log" "$RSCRIPT" tools/run-tests.R || status=$?
# The progress reporter redraws its spinner; only the lasting lines matter.
# ASan warns at every allocation it refuses (boards far too large, which
# the tests ask for on purpose); those are counted, not shown.
grep -Ev '^[⠏⠋⠙⠹⠸⠼⠴⠦⠧⠇] |WARNING: AddressSanitizer failed to allocate' "$log" || true
refused=$(grep -c 'WARNING: AddressSanitizer failed to allocate' "$log" || true)
echo "sanitize: $refused oversized allocations refused (expected: tests ask for huge boards)"
if [ "$status" -eq 2 ]; then
  echo "sanitize: sanitizer reports above" >&2
  grep -En "$report_pattern" "$log" | head -20 >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: the test suite failed (status $status)" >&2
  exit "$status"
fi
echo "sanitize: no sanitizer reports"
