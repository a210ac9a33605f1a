#include "interface.h"

#include <R_ext/Rdynload.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "actions.h"

namespace {

// The texts below are Rcpp's own for the same conversions, so that a
// caller sees the same messages whichever way a value was read.
[[noreturn]] void fail_single_value(SEXP x) {
  throw Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                             static_cast<long long>(Rf_xlength(x)));
}

[[noreturn]] void fail_type(SEXP x, const char* target) {
  throw Rcpp::not_compatible(
      "Not compatible with requested type: [type=%s; target=%s].",
      Rf_type2char(TYPEOF(x)), target);
}

bool is_coercible(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// R's rule for a double that becomes an integer: truncation toward zero,
// NA for NaN and for anything outside the integer range.
int int_from_double(double value) {
  if (std::isnan(value) || value >= static_cast<double>(INT_MAX) + 1.0 ||
      value <= static_cast<double>(INT_MIN)) {
    return NA_INTEGER;
  }
  return static_cast<int>(value);
}

// Element i of a coercible vector as an int (NA_INTEGER for NA).
int element_int(SEXP x, R_xlen_t i) {
  switch (TYPEOF(x)) {
    case LGLSXP:
      return LOGICAL(x)[i];
    case INTSXP:
      return INTEGER(x)[i];
    case REALSXP:
      return int_from_double(REAL(x)[i]);
    case CPLXSXP:
      return int_from_double(COMPLEX(x)[i].r);
    default:
      return RAW(x)[i];
  }
}

// Element i of a coercible vector as a double (NA_REAL for NA).
double element_double(SEXP x, R_xlen_t i) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP: {
      int value = TYPEOF(x) == LGLSXP ? LOGICAL(x)[i] : INTEGER(x)[i];
      return value == NA_INTEGER ? NA_REAL : static_cast<double>(value);
    }
    case REALSXP:
      return REAL(x)[i];
    case CPLXSXP:
      return COMPLEX(x)[i].r;
    default:
      return RAW(x)[i];
  }
}

SEXP names_of(const Rcpp::List& list) {
  return Rf_getAttrib(list, R_NamesSymbol);
}

SEXP name_charsxp(FieldName& name) {
  if (name.charsxp == NULL) name.charsxp = PRINTNAME(Rf_install(name.text));
  return name.charsxp;
}

// The position of the first name equal to `name`, or -1. NA names never
// match: NA_STRING is a CHARSXP of its own.
R_xlen_t name_position(SEXP names, FieldName& name) {
  const SEXP target = name_charsxp(name);
  const SEXP* labels = STRING_PTR_RO(names);
  const R_xlen_t n = Rf_xlength(names);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (labels[i] == target) return i;
  }
  return -1;
}

}  // namespace

namespace field {
FieldName board = {"board", NULL};
FieldName score = {"score", NULL};
FieldName next_tiles = {"next_tiles", NULL};
FieldName rng_seed = {"rng_seed", NULL};
FieldName over = {"over", NULL};
FieldName moves = {"moves", NULL};
FieldName config = {"config", NULL};
FieldName last_drop = {"last_drop", NULL};
FieldName animation = {"animation", NULL};
FieldName continues_used = {"continues_used", NULL};
FieldName continues_remaining = {"continues_remaining", NULL};
FieldName max_observed_tile = {"max_observed_tile", NULL};
FieldName last_continue = {"last_continue", NULL};
FieldName message = {"message", NULL};
FieldName rows = {"rows", NULL};
FieldName cols = {"cols", NULL};
FieldName next_count = {"next_count", NULL};
FieldName max_spawn_value = {"max_spawn_value", NULL};
FieldName spawn_distribution = {"spawn_distribution", NULL};
FieldName spawn_weight_decay = {"spawn_weight_decay", NULL};
FieldName max_continues = {"max_continues", NULL};
FieldName continue_clear_rows = {"continue_clear_rows", NULL};
FieldName column = {"column", NULL};
FieldName row = {"row", NULL};
FieldName value = {"value", NULL};
FieldName final_value = {"final_value", NULL};
FieldName merges = {"merges", NULL};
FieldName created = {"created", NULL};
FieldName component_sizes = {"component_sizes", NULL};
FieldName cleared_rows = {"cleared_rows", NULL};
FieldName frames = {"frames", NULL};
FieldName frame_count = {"frame_count", NULL};
FieldName fps = {"fps", NULL};
FieldName final_frame = {"final_frame", NULL};
FieldName phases = {"phases", NULL};
FieldName frame = {"frame", NULL};
FieldName phase = {"phase", NULL};
FieldName highlight = {"highlight", NULL};
}  // namespace field

Rcpp::List new_named_list(std::initializer_list<FieldName*> names) {
  const int count = static_cast<int>(names.size());
  Rcpp::List record(count);
  Rcpp::Shield<SEXP> labels(Rf_allocVector(STRSXP, count));
  int i = 0;
  for (FieldName* name : names) {
    SET_STRING_ELT(labels, i++, name_charsxp(*name));
  }
  Rf_setAttrib(record, R_NamesSymbol, labels);
  return record;
}

Rcpp::List new_animation_record() {
  return new_named_list({&field::frames, &field::frame_count, &field::fps,
                         &field::final_frame, &field::phases});
}

Board board_view(Rcpp::IntegerMatrix& matrix) {
  return Board{INTEGER(matrix), matrix.nrow(), matrix.ncol()};
}

Grid grid_of(const Board& board) {
  Grid grid;
  grid.rows = board.rows;
  grid.cols = board.cols;
  grid.cells.assign(board.cells, board.cells + board.size());
  return grid;
}

Rcpp::IntegerMatrix grid_matrix(const Grid& grid) {
  Rcpp::IntegerMatrix matrix(grid.rows, grid.cols);
  std::copy(grid.cells.begin(), grid.cells.end(), matrix.begin());
  return matrix;
}

Rcpp::IntegerMatrix new_board(int rows, int cols) {
  if (rows < 0 || cols < 0) {
    Rcpp::stop("A board cannot have a negative size.");
  }
  // A board too large for memory fails inside R's allocator; running it
  // under unwind protection turns that jump into a C++ exception, so the
  // frames above release what they hold before R reports the error.
  SEXP raw = Rcpp::unwindProtect(
      [&]() -> SEXP { return Rf_allocMatrix(INTSXP, rows, cols); });
  Rcpp::IntegerMatrix board(raw);
  std::fill(board.begin(), board.end(), 0);
  return board;
}

int as_scalar_int(SEXP x) {
  if (Rf_xlength(x) != 1) fail_single_value(x);
  if (!is_coercible(x)) fail_type(x, "integer");
  return element_int(x, 0);
}

double as_scalar_double(SEXP x) {
  if (Rf_xlength(x) != 1) fail_single_value(x);
  if (!is_coercible(x)) fail_type(x, "double");
  return element_double(x, 0);
}

bool as_scalar_bool(SEXP x) {
  if (Rf_xlength(x) != 1) fail_single_value(x);
  switch (TYPEOF(x)) {
    case LGLSXP:
      return LOGICAL(x)[0] != 0;
    case INTSXP:
      return INTEGER(x)[0] != 0;
    case REALSXP:
      return REAL(x)[0] != 0;  // NaN compares unequal: NA reads as true
    case CPLXSXP:
      return COMPLEX(x)[0].r != 0 || COMPLEX(x)[0].i != 0;
    case RAWSXP:
      return RAW(x)[0] != 0;
    default:
      fail_type(x, "logical");
  }
}

std::string as_single_string(SEXP x) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1) {
    throw Rcpp::not_compatible(
        "Expecting a single string value: [type=%s; extent=%i].",
        Rf_type2char(TYPEOF(x)), static_cast<long long>(Rf_xlength(x)));
  }
  return std::string(CHAR(STRING_ELT(x, 0)));
}

// A deep copy of a coercible vector as an integer vector, attributes
// included (as Rcpp's clone keeps them); integer input is duplicated as is.
static SEXP copy_as_integer(SEXP x) {
  if (TYPEOF(x) == INTSXP) return Rf_duplicate(x);
  R_xlen_t n = Rf_xlength(x);
  Rcpp::Shield<SEXP> out(Rf_allocVector(INTSXP, n));
  int* cells = INTEGER(out);
  for (R_xlen_t i = 0; i < n; ++i) cells[i] = element_int(x, i);
  DUPLICATE_ATTRIB(out, x);
  return out;
}

Rcpp::IntegerMatrix copy_int_matrix(SEXP x) {
  if (!is_coercible(x)) fail_type(x, "integer");
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  return Rcpp::IntegerMatrix(copy_as_integer(x));
}

Rcpp::IntegerVector copy_int_vector(SEXP x) {
  if (!is_coercible(x)) fail_type(x, "integer");
  return Rcpp::IntegerVector(copy_as_integer(x));
}

Rcpp::List as_list(SEXP x) {
  if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
  // The value is handed to as.list wrapped in quote(), so that a call or a
  // symbol arrives as data and is never evaluated. Both functions are taken
  // from base so that nothing in the caller's workspace can stand in.
  SEXP as_list_fun = Rf_findFun(Rf_install("as.list"), R_BaseNamespace);
  SEXP quote_fun = Rf_findFun(Rf_install("quote"), R_BaseNamespace);
  SEXP try_catch_fun = Rf_findFun(Rf_install("tryCatch"), R_BaseNamespace);
  SEXP identity_fun = Rf_findFun(Rf_install("identity"), R_BaseNamespace);
  Rcpp::Shield<SEXP> quoted(Rf_lang2(quote_fun, x));
  Rcpp::Shield<SEXP> call(Rf_lang2(as_list_fun, quoted));
  // tryCatch(as.list(quote(x)), error = identity): an error of as.list comes
  // back as its condition, whose message is never read. (Rcpp_eval reads it
  // and raises an R error across these frames when a method signals a
  // condition whose message is not one string.) Any other jump out of the
  // evaluation is caught by the unwind protection and resumed by the glue.
  Rcpp::Shield<SEXP> guarded(Rf_lang3(try_catch_fun, call, identity_fun));
  SET_TAG(CDDR(guarded), Rf_install("error"));
  Rcpp::RObject result(Rcpp::Rcpp_fast_eval(guarded, R_GlobalEnv));
  // A method of as.list may also return something other than a list.
  if (TYPEOF(result) != VECSXP || Rf_inherits(result, "error")) {
    throw Rcpp::not_compatible("Could not convert using R function: %s.",
                               "as.list");
  }
  return Rcpp::List(result);
}

NamedFields fields_of(const Rcpp::List& list) {
  return NamedFields{list, names_of(list)};
}

SEXP list_field(const NamedFields& fields, FieldName& name) {
  if (TYPEOF(fields.names) != STRSXP) {
    throw Rcpp::index_out_of_bounds("Object was created without names.");
  }
  R_xlen_t at = name_position(fields.names, name);
  if (at >= 0 && at < Rf_xlength(fields.list)) {
    return VECTOR_ELT(fields.list, at);
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].",
                                  name.text);
}

namespace {

// The names of a list that is asked whether it has a name; a list without
// names fails as the character conversion of its names would.
SEXP names_to_search(const NamedFields& fields) {
  if (TYPEOF(fields.names) != STRSXP) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(TYPEOF(fields.names)));
  }
  return fields.names;
}

// The element with this name, or NULL when the list has none; one search
// where has_name() followed by list_field() would make two.
SEXP optional_field(const NamedFields& fields, FieldName& name) {
  R_xlen_t at = name_position(names_to_search(fields), name);
  return at >= 0 && at < Rf_xlength(fields.list) ? VECTOR_ELT(fields.list, at)
                                                  : R_NilValue;
}

}  // namespace

bool has_name(const NamedFields& fields, FieldName& name) {
  return name_position(names_to_search(fields), name) >= 0;
}

int list_int_or(const NamedFields& fields, FieldName& name, int fallback) {
  SEXP value = optional_field(fields, name);
  if (Rf_isNull(value)) return fallback;
  if (!is_coercible(value)) fail_type(value, "integer");
  if (Rf_xlength(value) < 1) return fallback;
  int first = element_int(value, 0);
  return first == NA_INTEGER ? fallback : first;
}

double list_double_or(const NamedFields& fields, FieldName& name,
                      double fallback) {
  SEXP value = optional_field(fields, name);
  if (Rf_isNull(value)) return fallback;
  if (!is_coercible(value)) fail_type(value, "double");
  if (Rf_xlength(value) < 1) return fallback;
  double first = element_double(value, 0);
  return std::isnan(first) ? fallback : first;
}

Rcpp::List list_field_or_empty(const NamedFields& fields, FieldName& name) {
  SEXP value = optional_field(fields, name);
  if (Rf_isNull(value)) return Rcpp::List(0);
  return as_list(value);
}

int board_max_value(const Board& board) {
  // The maximum does not depend on the order of the visit, so the cells
  // are read in storage order.
  int best = 2;
  const std::ptrdiff_t n = board.size();
  for (std::ptrdiff_t i = 0; i < n; ++i) best = std::max(best, board.cells[i]);
  return best;
}

Rcpp::List empty_animation(int fps) {
  Rcpp::List animation = new_animation_record();
  SET_VECTOR_ELT(animation, 0, Rf_allocVector(VECSXP, 0));
  SET_VECTOR_ELT(animation, 1, Rf_ScalarReal(0));
  SET_VECTOR_ELT(animation, 2, Rf_ScalarInteger(fps));
  SET_VECTOR_ELT(animation, 3, Rf_ScalarReal(0));
  SET_VECTOR_ELT(animation, 4, Rf_allocVector(STRSXP, 0));
  return animation;
}

Rcpp::List make_state(const Rcpp::IntegerMatrix& board, double score,
                      const Rcpp::IntegerVector& next_tiles,
                      std::uint32_t rng_seed, bool over, int moves,
                      const Rcpp::List& config, const Rcpp::List& last_drop,
                      const Rcpp::List& animation, int continues_used,
                      int continues_remaining, int max_observed_tile,
                      const Rcpp::List& last_continue,
                      const char* message) {
  Rcpp::List state = new_named_list(
      {&field::board, &field::score, &field::next_tiles, &field::rng_seed,
       &field::over, &field::moves, &field::config, &field::last_drop,
       &field::animation, &field::continues_used, &field::continues_remaining,
       &field::max_observed_tile, &field::last_continue, &field::message});
  SET_VECTOR_ELT(state, 0, board);
  SET_VECTOR_ELT(state, 1, Rf_ScalarReal(score));
  SET_VECTOR_ELT(state, 2, next_tiles);
  SET_VECTOR_ELT(state, 3, Rf_ScalarReal(static_cast<double>(rng_seed)));
  SET_VECTOR_ELT(state, 4, Rf_ScalarLogical(over ? TRUE : FALSE));
  SET_VECTOR_ELT(state, 5, Rf_ScalarInteger(moves));
  SET_VECTOR_ELT(state, 6, config);
  SET_VECTOR_ELT(state, 7, last_drop);
  SET_VECTOR_ELT(state, 8, animation);
  SET_VECTOR_ELT(state, 9, Rf_ScalarInteger(continues_used));
  SET_VECTOR_ELT(state, 10, Rf_ScalarInteger(continues_remaining));
  SET_VECTOR_ELT(state, 11, Rf_ScalarInteger(max_observed_tile));
  SET_VECTOR_ELT(state, 12, last_continue);
  SET_VECTOR_ELT(state, 13, Rf_mkString(message));
  return state;
}

// The routines R calls. Each one enters R's random-number scope, converts
// its integer argument before its list argument (so a bad seed or column is
// reported first), runs the action, and lets BEGIN_RCPP/END_RCPP turn any
// C++ exception into an R error carrying exactly the exception's text.
extern "C" SEXP _plumtide_cpp_new_game(SEXP config_sexp, SEXP seed_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  int seed = as_scalar_int(seed_sexp);
  Rcpp::List config = as_list(config_sexp);
  result = cpp_new_game(config, seed);
  return result;
  END_RCPP
}

extern "C" SEXP _plumtide_cpp_drop_tile(SEXP state_sexp, SEXP column_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  int column = as_scalar_int(column_sexp);
  Rcpp::List state = as_list(state_sexp);
  result = cpp_drop_tile(state, column);
  return result;
  END_RCPP
}

extern "C" SEXP _plumtide_cpp_drop_tile_fast(SEXP state_sexp,
                                              SEXP column_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  int column = as_scalar_int(column_sexp);
  Rcpp::List state = as_list(state_sexp);
  result = cpp_drop_tile_fast(state, column);
  return result;
  END_RCPP
}

extern "C" SEXP _plumtide_cpp_continue_game(SEXP state_sexp) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::List state = as_list(state_sexp);
  result = cpp_continue_game(state);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_plumtide_cpp_new_game", (DL_FUNC)&_plumtide_cpp_new_game, 2},
    {"_plumtide_cpp_drop_tile", (DL_FUNC)&_plumtide_cpp_drop_tile, 2},
    {"_plumtide_cpp_drop_tile_fast", (DL_FUNC)&_plumtide_cpp_drop_tile_fast,
     2},
    {"_plumtide_cpp_continue_game", (DL_FUNC)&_plumtide_cpp_continue_game, 1},
    {NULL, NULL, 0}};

extern "C" void R_init_plumtide(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
