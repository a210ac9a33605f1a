#!/usr/bin/env bash
# Checks that the compiled code uses R's API only, as R 4.6 sees it:
#   1. the installed library's undefined symbols hold no name of R's list
#      of non-API entry points (tools/nonapi.txt, one name a line: R 4.6.0's
#      list, which changes with R);
#   2. every unit in src/ compiles against R 4.6.0's headers, which no
#      longer declare those entry points, when they are found at
#      R46_INCLUDE (by default ../shared/r-4.6/include beside the checkout);
#      the half is skipped, saying so, when they are not there.
# A control runs first, every time: a small file that calls ATTRIB must fail
# each half, so a check that cannot fail is caught.
#
#   R_LIB=.lib bash tools/api-check.sh     (run by `make api-check`)
set -euo pipefail
cd "$(dirname "$0")/.."

R=${R:-R}
R_LIB=${R_LIB:-$PWD/.lib}
R46_INCLUDE=${R46_INCLUDE:-../shared/r-4.6/include}
NONAPI=tools/nonapi.txt
CXX=${CXX:-g++}
LIBRARY=$R_LIB/plumtide/libs/plumtide.so

work=$(mktemp -d "${TMPDIR:-/tmp}/plumtide-api-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints the undefined symbols of a shared library that are on the non-API
# list; succeeds only when there are none.
check_symbols() {
  local found
  found=$(nm -D --undefined-only "$1" | awk '{print $NF}' | sed 's/@.*//' |
    sort -u | grep -Fx -f "$NONAPI" || true)
  if [ -n "$found" ]; then
    echo "$1 uses non-API entry points:" $found
    return 1
  fi
}

# Compiles one file, syntax only, against R 4.6.0's headers and the Rcpp
# headers of the project library; succeeds when it compiles.
check_compiles() {
  "$CXX" -std=gnu++17 -fsyntax-only -I "$R46_INCLUDE" \
    -I "$R_LIB/Rcpp/include" -I src "$1" > "$work/compile.log" 2>&1
}

# The control: a routine that reads a value's attributes with ATTRIB. For
# the symbol check it declares ATTRIB itself, so that it builds on an R
# whose headers no longer do.
cat > "$work/control.cpp" <<'CONTROL'
#include <Rinternals.h>
#ifdef CONTROL_DECLARES_ATTRIB
extern "C" SEXP ATTRIB(SEXP x);
#endif
extern "C" SEXP control_attributes(SEXP x) { return ATTRIB(x); }
CONTROL

failed=0

# Half 1: the symbols of the built library.
[ -s "$NONAPI" ] || { echo "api-check: $NONAPI is missing or empty"; exit 1; }
(cd "$work" && PKG_CPPFLAGS=-DCONTROL_DECLARES_ATTRIB "$R" CMD SHLIB -o control.so control.cpp > shlib.log 2>&1) ||
  { cat "$work/shlib.log"; echo "api-check: could not build the control"; exit 1; }
if check_symbols "$work/control.so" > "$work/control-symbols.log"; then
  echo "api-check: FAIL: the symbol check passed a library that calls ATTRIB"
  exit 1
fi
grep -qw ATTRIB "$work/control-symbols.log" ||
  { cat "$work/control-symbols.log"; echo "api-check: FAIL: the control was refused, but not for ATTRIB"; exit 1; }
echo "api-check: control: the symbol check refuses a library that calls ATTRIB"
[ -f "$LIBRARY" ] || { echo "api-check: $LIBRARY not found; run make install"; exit 1; }
if check_symbols "$LIBRARY"; then
  echo "api-check: ok: no undefined symbol of $(basename "$LIBRARY") is on R's non-API list ($(wc -l < "$NONAPI") names)"
else
  failed=1
fi

# Half 2: the sources against R 4.6.0's headers.
if [ ! -f "$R46_INCLUDE/Rinternals.h" ]; then
  echo "api-check: SKIPPED the compile against R 4.6.0's headers: $R46_INCLUDE not found"
else
  [ -f "$R_LIB/Rcpp/include/Rcpp.h" ] ||
    { echo "api-check: no Rcpp in $R_LIB; run make deps"; exit 1; }
  rcpp=$(sed -n 's/^Version: *//p' "$R_LIB/Rcpp/DESCRIPTION")
  if check_compiles "$work/control.cpp"; then
    echo "api-check: FAIL: a file that calls ATTRIB compiled against $R46_INCLUDE"
    exit 1
  fi
  grep -q "ATTRIB" "$work/compile.log" ||
    { cat "$work/compile.log"; echo "api-check: FAIL: the control failed, but not for ATTRIB"; exit 1; }
  echo "api-check: control: a file that calls ATTRIB does not compile against R 4.6.0's headers"
  for unit in src/*.cpp; do
    if check_compiles "$unit"; then
      echo "api-check: ok: $unit compiles against R 4.6.0's headers (Rcpp $rcpp)"
    else
      grep -E 'error' "$work/compile.log" | head -20
      echo "api-check: FAIL: $unit does not compile against R 4.6.0's headers (Rcpp $rcpp)"
      failed=1
    fi
  done
fi

exit $failed
