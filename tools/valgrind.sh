#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck against the package built
# by make install (.lib). Fails on a failing test and on any memcheck
# error: an invalid read or write, a use of uninitialised memory, a bad
# free. Leaks are not looked at, since R keeps much of its memory until
# exit on purpose.
#
# Valgrind makes R some thirty times slower, so the random tests run
# fewer cases here than in make test (their own settings still win when
# they are set in the environment):
#   PLUMTIDE_FUZZ_CASES      (here 1000 unless set)
#   PLUMTIDE_PROPERTY_GAMES  (here 8 unless set)
# VALGRIND_TEST_FILTER picks the test files (a regex on the names, as
# PLUMTIDE_TEST_FILTER for make test). By default the files that drive the
# compiled routines run (tools/compiled-tests.sh); the tests of the R side
# alone run in make test only.
#
# Usage: tools/valgrind.sh   (from the Makefile: make valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

R=${R:-R}
dep_lib=$root/.lib

if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind: valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/plumtide-vg.XXXXXX")
trap 'rm -rf "$work"' EXIT

vg_cmd="valgrind --tool=memcheck --error-exitcode=1 --leak-check=no"
vg_cmd+=" --errors-for-leak-kinds=none --num-callers=30"
supp=$root/tools/valgrind.supp
if [ -f "$supp" ]; then vg_cmd+=" --suppressions=$supp"; fi

# Runs an R script under memcheck with its output in the log file given
# first; answers 0 only for a clean run.
run_checked() {
  local log=$1
  shift
  local status=0
  R_LIBS=$dep_lib "$R" -d "$vg_cmd" --vanilla -s "$@" >"$log" 2>&1 || status=$?
  if grep -Eq 'ERROR SUMMARY: [1-9]' "$log"; then
    return 2
  fi
  return "$status"
}

# 1. The canary: a deliberate read past the end of a heap block must be
# reported; otherwise a broken setup would let every run pass.
mkdir -p "$work/canary"
cat >"$work/canary/canary.cpp" <<'EOF'
#include <R.h>
#include <Rinternals.h>
#include <vector>
extern "C" SEXP canary_overread(SEXP n) {
  std::vector<int> cells(3, 1);
  int at = Rf_asInteger(n);
  return Rf_ScalarInteger(cells.data()[at]);
}
EOF
(cd "$work/canary" && "$R" CMD SHLIB -o canary.so canary.cpp >build.log 2>&1) || {
  cat "$work/canary/build.log" >&2
  echo "valgrind: could not build the canary" >&2
  exit 1
}
cat >"$work/canary/run.R" <<EOF
dyn.load("$work/canary/canary.so")
invisible(.Call("canary_overread", 3L))
EOF
canary_status=0
run_checked "$work/canary/run.log" -f "$work/canary/run.R" || canary_status=$?
if [ "$canary_status" -ne 2 ]; then
  cat "$work/canary/run.log" >&2
  echo "valgrind: the deliberate invalid read went unreported; the setup is broken" >&2
  exit 1
fi
echo "valgrind: canary invalid read reported as expected"

# 2. The suite, in as many R processes at once as there are cores
# (VALGRIND_JOBS sets another number): memcheck runs a process on one core.
# The files, heaviest first, are dealt to the processes back and forth, so
# that the processes finish together; each process starts R once, which
# under memcheck takes a while.
export PLUMTIDE_FUZZ_CASES=${PLUMTIDE_FUZZ_CASES:-1000}
export PLUMTIDE_PROPERTY_GAMES=${PLUMTIDE_PROPERTY_GAMES:-8}
source "$root/tools/compiled-tests.sh"
if [ -n "${VALGRIND_TEST_FILTER:-}" ]; then
  names=$(ls tests/testthat | sed -n 's/^test-\(.*\)\.R$/\1/p' |
    grep -E "$VALGRIND_TEST_FILTER" || true)
else
  names=${compiled_test_files[*]}
fi
if [ -z "$names" ]; then
  echo "valgrind: no test file matches '$VALGRIND_TEST_FILTER'" >&2
  exit 1
fi
jobs=${VALGRIND_JOBS:-$(nproc 2>/dev/null || echo 1)}
groups=()
i=0
for name in $names; do
  round=$((i / jobs))
  k=$((i % jobs))
  if [ $((round % 2)) -eq 1 ]; then k=$((jobs - 1 - k)); fi
  groups[k]="${groups[k]:+${groups[k]}|}$name"
  i=$((i + 1))
done
export NOT_CRAN=${NOT_CRAN:-true}
# Browser and multi-process tests skip themselves here; they run once in
# the plain suite.
export PLUMTIDE_MEMCHECK=true

# Runs the test files of group $1 (a regex alternation of names) under
# memcheck; its log and exit status go to files named after the group's
# number $2.
run_group() {
  local status=0
  # The runner is sourced, not read with -f: source() parses the whole
  # file before running it, while R reading a script with -f shares the
  # file's offset with the processes that the parallel tests fork, which
  # can leave it reading from the wrong place once they exit.
  PLUMTIDE_TEST_FILTER="^($1)\$" run_checked "$work/group-$2.log" \
    -e 'source("tools/run-tests.R")' || status=$?
  echo "$status" >"$work/group-$2.status"
}

for k in "${!groups[@]}"; do
  run_group "${groups[k]}" "$k" &
done
wait

memcheck_groups=()
failed_groups=()
for k in "${!groups[@]}"; do
  # The progress reporter redraws its spinner; only the lasting lines
  # matter.
  grep -Ev '^[⠏⠋⠙⠹⠸⠼⠴⠦⠧⠇] ' "$work/group-$k.log" || true
  case $(cat "$work/group-$k.status") in
    0) ;;
    2) memcheck_groups+=("${groups[k]}") ;;
    *) failed_groups+=("${groups[k]}") ;;
  esac
done
if [ "${#memcheck_groups[@]}" -gt 0 ]; then
  echo "valgrind: memcheck errors above, in: ${memcheck_groups[*]}" >&2
  exit 1
fi
if [ "${#failed_groups[@]}" -gt 0 ]; then
  echo "valgrind: tests failed in: ${failed_groups[*]}" >&2
  exit 1
fi
echo "valgrind: no memcheck errors"
