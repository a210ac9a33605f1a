/*
 * The yardstick for the drop benchmark: a routine that does only the work
 * at the boundary to R that any drop turn has to do, and nothing of the
 * game. It enters and leaves R's random-number scope, copies the board
 * (a fresh integer matrix with its dim) and the queue (a fresh integer
 * vector), and returns a new named 14-element list shaped like the state
 * list, reusing the other elements of the state it was given.
 *
 * A second routine, yardstick_noop, returns the state it is given, to
 * show what the R loop that drives the routines costs by itself.
 *
 * This file is compiled by bench.R into a temporary directory and never
 * becomes part of the package. Its routines are registered the way the
 * package's are, so that R finds them by the same lookup the drop's .Call
 * goes through.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <string.h>

static const char *state_names[14] = {
    "board",          "score",          "next_tiles",
    "rng_seed",       "over",           "moves",
    "config",         "last_drop",      "animation",
    "continues_used", "continues_remaining", "max_observed_tile",
    "last_continue",  "message"};

SEXP yardstick_drop(SEXP state, SEXP column) {
  GetRNGstate();
  /* The column is converted, as every drop converts it, and then unused. */
  (void)asInteger(column);

  /* The board is element 1 and the queue element 3 of a state list. */
  SEXP board = VECTOR_ELT(state, 0);
  SEXP queue = VECTOR_ELT(state, 2);

  SEXP board_copy =
      PROTECT(allocMatrix(INTSXP, nrows(board), ncols(board)));
  memcpy(INTEGER(board_copy), INTEGER(board),
         sizeof(int) * (size_t)XLENGTH(board));
  SEXP queue_copy = PROTECT(allocVector(INTSXP, XLENGTH(queue)));
  memcpy(INTEGER(queue_copy), INTEGER(queue),
         sizeof(int) * (size_t)XLENGTH(queue));

  SEXP out = PROTECT(allocVector(VECSXP, 14));
  for (int i = 0; i < 14; ++i) SET_VECTOR_ELT(out, i, VECTOR_ELT(state, i));
  SET_VECTOR_ELT(out, 0, board_copy);
  SET_VECTOR_ELT(out, 2, queue_copy);

  /* The names are built afresh, as a routine that packs a new state list
     from its parts has to. */
  SEXP names = PROTECT(allocVector(STRSXP, 14));
  for (int i = 0; i < 14; ++i) SET_STRING_ELT(names, i, mkChar(state_names[i]));
  setAttrib(out, R_NamesSymbol, names);

  PutRNGstate();
  UNPROTECT(4);
  return out;
}

/* No work at all: what the benchmark's R loop costs by itself. */
SEXP yardstick_noop(SEXP state, SEXP column) {
  (void)column;
  return state;
}

static const R_CallMethodDef call_routines[] = {
    {"yardstick_drop", (DL_FUNC)&yardstick_drop, 2},
    {"yardstick_noop", (DL_FUNC)&yardstick_noop, 2},
    {NULL, NULL, 0}};

void R_init_yardstick(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
