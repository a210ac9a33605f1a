// The boundary to R, in five parts: the registered routines and the one
// helper they all go through; the names the game reads and the readers of
// lists by name; the objects shared by every state; the conversions of R
// values; and the builders of the records handed back to R.
#include "interface.h"

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "actions.h"

// ---------------------------------------------------------------------------
// Registration and the routines R calls

namespace {

// Runs a routine's work inside R's random-number scope and returns its
// result. `work` converts the routine's arguments (an integer argument
// before the list, so a bad seed or column is reported first) and calls the
// action. The result stays protected while the scope closes (R then writes
// its generator state back, which allocates); nothing can throw after it
// is protected, so the protection is always released. The caller's
// BEGIN_RCPP/END_RCPP turn any exception into an R error carrying exactly
// its text.
template <typename Work>
SEXP run_routine(Work work) {
  SEXP result;
  {
    Rcpp::RNGScope rng_scope;
    result = PROTECT(work());
  }
  UNPROTECT(1);
  return result;
}

}  // namespace

extern "C" SEXP _plumtide_cpp_new_game(SEXP config, SEXP seed) {
  BEGIN_RCPP
  return run_routine([&]() -> SEXP {
    const int seed_value = as_scalar_int(seed);
    return cpp_new_game(as_list(config), seed_value);
  });
  END_RCPP
}

extern "C" SEXP _plumtide_cpp_drop_tile(SEXP state, SEXP column) {
  BEGIN_RCPP
  return run_routine([&]() -> SEXP {
    const int column_number = as_scalar_int(column);
    Rcpp::Shield<SEXP> state_list(as_list(state));
    return cpp_drop_tile(state_list, column_number);
  });
  END_RCPP
}

extern "C" SEXP _plumtide_cpp_drop_tile_fast(SEXP state, SEXP column) {
  BEGIN_RCPP
  return run_routine([&]() -> SEXP {
    const int column_number = as_scalar_int(column);
    Rcpp::Shield<SEXP> state_list(as_list(state));
    return cpp_drop_tile_fast(state_list, column_number);
  });
  END_RCPP
}

extern "C" SEXP _plumtide_cpp_continue_game(SEXP state) {
  BEGIN_RCPP
  return run_routine(
      [&]() -> SEXP { return cpp_continue_game(as_list(state)); });
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_plumtide_cpp_new_game", (DL_FUNC)&_plumtide_cpp_new_game, 2},
    {"_plumtide_cpp_drop_tile", (DL_FUNC)&_plumtide_cpp_drop_tile, 2},
    {"_plumtide_cpp_drop_tile_fast", (DL_FUNC)&_plumtide_cpp_drop_tile_fast,
     2},
    {"_plumtide_cpp_continue_game", (DL_FUNC)&_plumtide_cpp_continue_game, 1},
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_plumtide(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}

// ---------------------------------------------------------------------------
// The names the game reads, and reading lists by name

namespace field {
const FieldName board = {"board", 0};
const FieldName score = {"score", 1};
const FieldName next_tiles = {"next_tiles", 2};
const FieldName rng_seed = {"rng_seed", 3};
const FieldName over = {"over", 4};
const FieldName moves = {"moves", 5};
const FieldName config = {"config", 6};
const FieldName last_drop = {"last_drop", 7};
const FieldName animation = {"animation", 8};
const FieldName continues_used = {"continues_used", 9};
const FieldName continues_remaining = {"continues_remaining", 10};
const FieldName max_observed_tile = {"max_observed_tile", 11};
const FieldName last_continue = {"last_continue", 12};
const FieldName message = {"message", 13};
const FieldName rows = {"rows", 14};
const FieldName cols = {"cols", 15};
const FieldName next_count = {"next_count", 16};
const FieldName max_spawn_value = {"max_spawn_value", 17};
const FieldName spawn_distribution = {"spawn_distribution", 18};
const FieldName spawn_weight_decay = {"spawn_weight_decay", 19};
const FieldName max_continues = {"max_continues", 20};
const FieldName continue_clear_rows = {"continue_clear_rows", 21};
const FieldName column = {"column", 22};
const FieldName row = {"row", 23};
const FieldName value = {"value", 24};
const FieldName final_value = {"final_value", 25};
const FieldName merges = {"merges", 26};
const FieldName created = {"created", 27};
const FieldName component_sizes = {"component_sizes", 28};
const FieldName cleared_rows = {"cleared_rows", 29};
const FieldName frames = {"frames", 30};
const FieldName frame_count = {"frame_count", 31};
const FieldName fps = {"fps", 32};
const FieldName final_frame = {"final_frame", 33};
const FieldName phases = {"phases", 34};
const FieldName frame = {"frame", 35};
const FieldName phase = {"phase", 36};
const FieldName highlight = {"highlight", 37};
}  // namespace field

namespace {

// Every name, in the order of their ids.
const FieldName* const all_fields[] = {
    &field::board, &field::score, &field::next_tiles, &field::rng_seed,
    &field::over, &field::moves, &field::config, &field::last_drop,
    &field::animation, &field::continues_used, &field::continues_remaining,
    &field::max_observed_tile, &field::last_continue, &field::message,
    &field::rows, &field::cols, &field::next_count, &field::max_spawn_value,
    &field::spawn_distribution, &field::spawn_weight_decay,
    &field::max_continues, &field::continue_clear_rows, &field::column,
    &field::row, &field::value, &field::final_value, &field::merges,
    &field::created, &field::component_sizes, &field::cleared_rows,
    &field::frames, &field::frame_count, &field::fps, &field::final_frame,
    &field::phases, &field::frame, &field::phase, &field::highlight};
static_assert(sizeof all_fields / sizeof all_fields[0] == field_count,
              "every name is in the table");

// R's cached string of each name, by id, looked up at the first call.
SEXP field_charsxp[field_count];

const FieldName* const state_fields[] = {
    &field::board, &field::score, &field::next_tiles, &field::rng_seed,
    &field::over, &field::moves, &field::config, &field::last_drop,
    &field::animation, &field::continues_used, &field::continues_remaining,
    &field::max_observed_tile, &field::last_continue, &field::message};
const FieldName* const last_drop_fields[] = {
    &field::column, &field::row,     &field::value,          &field::final_value,
    &field::merges, &field::created, &field::component_sizes};
const FieldName* const last_continue_fields[] = {
    &field::cleared_rows, &field::continues_used, &field::continues_remaining};
const FieldName* const animation_fields[] = {
    &field::frames, &field::frame_count, &field::fps, &field::final_frame,
    &field::phases};
const FieldName* const frame_fields[] = {&field::frame, &field::phase,
                                         &field::board, &field::highlight};

// The record names of a list of fields; their vector and places are made
// with the other constants.
template <std::size_t N>
RecordNames names_of(const FieldName* const (&fields)[N]) {
  return RecordNames{fields, static_cast<int>(N), NULL, {}};
}

}  // namespace

namespace record_names {
RecordNames state = names_of(state_fields);
RecordNames last_drop = names_of(last_drop_fields);
RecordNames last_continue = names_of(last_continue_fields);
RecordNames animation = names_of(animation_fields);
RecordNames frame = names_of(frame_fields);
}  // namespace record_names

namespace {

void ensure_constants();

// Whether each name holds the id of its place in the table. Checked once,
// with the lookups.
bool table_is_sound() {
  for (int id = 0; id < field_count; ++id) {
    if (all_fields[id]->id != id) return false;
  }
  return true;
}

// The id of the name whose cached string is `label`, or -1. The table is
// searched from `from` round to where it started: the lists the game reads
// hold their names in the table's order, so each is found at once.
int field_id_of(SEXP label, int from) {
  for (int id = from; id < field_count; ++id) {
    if (field_charsxp[id] == label) return id;
  }
  for (int id = 0; id < from; ++id) {
    if (field_charsxp[id] == label) return id;
  }
  return -1;
}

// The element with this name, or R_NilValue when there is none; fails, as
// the character conversion of its names would, for a list without names.
SEXP optional_field(const NamedFields& fields, const FieldName& name) {
  if (TYPEOF(fields.names) != STRSXP) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(TYPEOF(fields.names)));
  }
  SEXP element = fields.found[name.id];
  return element != NULL ? element : R_NilValue;
}

}  // namespace

NamedFields fields_of(SEXP list) {
  ensure_constants();
  NamedFields fields;
  fields.list = list;
  fields.names = Rf_getAttrib(list, R_NamesSymbol);
  std::fill(fields.named, fields.named + field_count, false);
  std::fill(fields.found, fields.found + field_count, static_cast<SEXP>(NULL));
  if (TYPEOF(fields.names) != STRSXP) return fields;
  const R_xlen_t count = XLENGTH(fields.names);
  const R_xlen_t length = Rf_xlength(list);
  const SEXP* labels = STRING_PTR_RO(fields.names);
  int next = 0;
  for (R_xlen_t i = 0; i < count; ++i) {
    const int id = field_id_of(labels[i], next);
    if (id < 0) continue;
    next = id + 1 < field_count ? id + 1 : 0;
    if (fields.named[id]) continue;  // the first of equal names counts
    fields.named[id] = true;
    if (i < length) fields.found[id] = VECTOR_ELT(list, i);
  }
  return fields;
}

void fail_missing_field(const NamedFields& fields, const FieldName& name) {
  if (TYPEOF(fields.names) != STRSXP) {
    throw Rcpp::index_out_of_bounds("Object was created without names.");
  }
  throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].",
                                  name.text);
}

bool has_name(const NamedFields& fields, const FieldName& name) {
  optional_field(fields, name);  // fails for a list without names
  return fields.named[name.id];
}

// ---------------------------------------------------------------------------
// The objects shared by every state

namespace status {
FixedText ready = {"Ready.", NULL, NULL};
FixedText dropped = {"Dropped.", NULL, NULL};
FixedText merged = {"Merged.", NULL, NULL};
FixedText game_over = {"Game over.", NULL, NULL};
FixedText continued = {"Continued. Cleared top rows.", NULL, NULL};
}  // namespace status

namespace distribution {
FixedText uniform = {"uniform", NULL, NULL};
FixedText weighted_high = {"weighted_high", NULL, NULL};
}  // namespace distribution

namespace {

FixedText* const all_texts[] = {
    &status::ready,     &status::dropped,   &status::merged,
    &status::game_over, &status::continued, &distribution::uniform,
    &distribution::weighted_high};

RecordNames* const all_records[] = {
    &record_names::state, &record_names::last_drop,
    &record_names::last_continue, &record_names::animation,
    &record_names::frame};

// Scalars that turns write again and again (counts, rows, columns and
// tiles), made once and shared by every state that holds them, as R
// shares TRUE and FALSE: kept from the collector and marked as shared, so
// that R copies one before any change. Ints 0 to 255 and the powers of
// two up to 2^30; doubles 0 to 255; the empty int vector; and the
// animation record without frames at the package's one rate.
constexpr int small_count = 256;
constexpr int power_count = 31;
SEXP small_ints[small_count];
SEXP power_ints[power_count];
SEXP small_doubles[small_count];
SEXP empty_ints = NULL;
SEXP shared_empty_animation = NULL;

bool constants_made = false;

// A new list of NULL elements named by these names, whose vector must be
// made. Unprotected.
SEXP named_list_of(const RecordNames& names) {
  Rcpp::Shield<SEXP> record(Rf_allocVector(VECSXP, names.count));
  Rf_namesgets(record, names.vector);
  return record;
}

// A new animation record without frames, once the names are made.
// Unprotected.
SEXP alloc_empty_animation(int fps) {
  const RecordNames& names = record_names::animation;
  Rcpp::Shield<SEXP> animation(named_list_of(names));
  set_field(animation, names, field::frames, Rf_allocVector(VECSXP, 0));
  set_field(animation, names, field::frame_count, Rf_ScalarReal(0));
  set_field(animation, names, field::fps, Rf_ScalarInteger(fps));
  set_field(animation, names, field::final_frame, Rf_ScalarReal(0));
  set_field(animation, names, field::phases, Rf_allocVector(STRSXP, 0));
  return animation;
}

// Makes value shared, held by the store so that it is never collected.
SEXP keep_shared(SEXP store, R_xlen_t& slot, SEXP value) {
  SET_VECTOR_ELT(store, slot++, value);
  MARK_NOT_MUTABLE(value);
  return value;
}

// The CHARSXPs of every name and fixed text, the texts' and the records'
// names vectors, the shared scalars and the empty animation record, made
// by the first call and never changed after. Rf_install and the
// allocations may fail, so they run under unwind protection: a failure
// reaches the caller as a C++ exception, not as an R jump.
void make_constants() {
  if (!table_is_sound()) {
    throw std::logic_error("plumtide: the table of field names is unsound.");
  }
  Rcpp::unwindProtect([]() -> SEXP {
    for (const FieldName* name : all_fields) {
      field_charsxp[name->id] = PRINTNAME(Rf_install(name->text));
    }
    const R_xlen_t text_count = sizeof all_texts / sizeof all_texts[0];
    const R_xlen_t record_count = sizeof all_records / sizeof all_records[0];
    SEXP store = PROTECT(Rf_allocVector(
        VECSXP, text_count + record_count + 2 * small_count + power_count + 2));
    R_xlen_t slot = 0;
    for (RecordNames* names : all_records) {
      SEXP labels =
          keep_shared(store, slot, Rf_allocVector(STRSXP, names->count));
      std::fill(names->place, names->place + field_count, -1);
      for (int i = 0; i < names->count; ++i) {
        SET_STRING_ELT(labels, i, field_charsxp[names->fields[i]->id]);
        names->place[names->fields[i]->id] = i;
      }
      names->vector = labels;
    }
    for (FixedText* text : all_texts) {
      text->charsxp = PRINTNAME(Rf_install(text->text));
      text->vector = keep_shared(store, slot, Rf_ScalarString(text->charsxp));
    }
    for (int i = 0; i < small_count; ++i) {
      small_ints[i] = keep_shared(store, slot, Rf_ScalarInteger(i));
      small_doubles[i] = keep_shared(store, slot, Rf_ScalarReal(i));
    }
    for (int k = 0; k < power_count; ++k) {
      power_ints[k] = keep_shared(store, slot, Rf_ScalarInteger(1 << k));
    }
    empty_ints = keep_shared(store, slot, Rf_allocVector(INTSXP, 0));
    SEXP animation = alloc_empty_animation(frame_rate);
    for (R_xlen_t i = 0; i < XLENGTH(animation); ++i) {
      MARK_NOT_MUTABLE(VECTOR_ELT(animation, i));
    }
    shared_empty_animation = keep_shared(store, slot, animation);
    R_PreserveObject(store);
    UNPROTECT(1);
    return R_NilValue;
  });
  constants_made = true;
}

// Makes sure the names and shared objects are there; only the first call
// does any work.
void ensure_constants() {
  if (!constants_made) make_constants();
}

// The shared scalar holding v, or NULL (C's null) when there is none.
SEXP shared_int(int v) {
  if (v >= 0 && v < small_count) return small_ints[v];
  if (v <= 0 || (v & (v - 1)) != 0) return NULL;
  int k = 0;
  while ((1 << k) != v) ++k;
  return power_ints[k];
}

// The same for a double; -0 and fractions have none.
SEXP shared_double(double v) {
  if (!(v >= 0 && v < small_count) || std::signbit(v)) return NULL;
  const int whole = static_cast<int>(v);
  return static_cast<double>(whole) == v ? small_doubles[whole] : NULL;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions of R values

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

// Whether x is of a type that R's coercion turns into a number.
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

// A copy of a coercible vector as an integer vector with the attributes
// of x; the cells are new, the attribute values shared as a shallow
// duplicate shares them.
SEXP copy_as_integer(SEXP x) {
  const R_xlen_t n = Rf_xlength(x);
  Rcpp::Shield<SEXP> out(Rf_allocVector(INTSXP, n));
  int* cells = INTEGER(out);
  if (TYPEOF(x) == INTSXP) {
    if (n > 0) std::memcpy(cells, INTEGER_RO(x), sizeof(int) * n);
  } else {
    for (R_xlen_t i = 0; i < n; ++i) cells[i] = element_int(x, i);
  }
  SHALLOW_DUPLICATE_ATTRIB(out, x);
  return out;
}

}  // namespace

// Each conversion first tries the type a state normally holds, which
// needs fewer calls into R; any other value takes the general path.
int as_scalar_int(SEXP x) {
  if (TYPEOF(x) == INTSXP && XLENGTH(x) == 1) return INTEGER(x)[0];
  if (Rf_xlength(x) != 1) fail_single_value(x);
  if (!is_coercible(x)) fail_type(x, "integer");
  return element_int(x, 0);
}

double as_scalar_double(SEXP x) {
  if (TYPEOF(x) == REALSXP && XLENGTH(x) == 1) return REAL(x)[0];
  if (Rf_xlength(x) != 1) fail_single_value(x);
  if (!is_coercible(x)) fail_type(x, "double");
  return element_double(x, 0);
}

bool as_scalar_bool(SEXP x) {
  if (TYPEOF(x) == LGLSXP && XLENGTH(x) == 1) return LOGICAL(x)[0] != 0;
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

SEXP as_single_charsxp(SEXP x) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1) {
    throw Rcpp::not_compatible(
        "Expecting a single string value: [type=%s; extent=%i].",
        Rf_type2char(TYPEOF(x)), static_cast<long long>(Rf_xlength(x)));
  }
  return STRING_ELT(x, 0);
}

std::string as_single_string(SEXP x) {
  return std::string(CHAR(as_single_charsxp(x)));
}

SEXP copy_int_matrix(SEXP x) {
  if (!is_coercible(x)) fail_type(x, "integer");
  if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
  return copy_as_integer(x);
}

SEXP copy_int_vector(SEXP x) {
  if (!is_coercible(x)) fail_type(x, "integer");
  return copy_as_integer(x);
}

SEXP list_from(SEXP x) {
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
  return result;
}

Board board_view(Rcpp::IntegerMatrix& matrix) {
  return Board{INTEGER(matrix), matrix.nrow(), matrix.ncol()};
}

Board board_view(SEXP matrix) {
  const int* dim = INTEGER(Rf_getAttrib(matrix, R_DimSymbol));
  return Board{INTEGER(matrix), dim[0], dim[1]};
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

int board_max_value(const Board& board) {
  // The maximum does not depend on the order of the visit, so the cells
  // are read in storage order.
  int best = 2;
  const std::ptrdiff_t n = board.size();
  for (std::ptrdiff_t i = 0; i < n; ++i) best = std::max(best, board.cells[i]);
  return best;
}

// Reading an element by name, with a fallback for one that is absent.

int list_int_or(const NamedFields& fields, const FieldName& name,
                int fallback) {
  SEXP value = optional_field(fields, name);
  if (TYPEOF(value) == INTSXP && XLENGTH(value) >= 1) {
    const int first = INTEGER(value)[0];
    return first == NA_INTEGER ? fallback : first;
  }
  if (Rf_isNull(value)) return fallback;
  if (!is_coercible(value)) fail_type(value, "integer");
  if (Rf_xlength(value) < 1) return fallback;
  const int first = element_int(value, 0);
  return first == NA_INTEGER ? fallback : first;
}

double list_double_or(const NamedFields& fields, const FieldName& name,
                      double fallback) {
  SEXP value = optional_field(fields, name);
  if (Rf_isNull(value)) return fallback;
  if (!is_coercible(value)) fail_type(value, "double");
  if (Rf_xlength(value) < 1) return fallback;
  const double first = element_double(value, 0);
  return std::isnan(first) ? fallback : first;
}

SEXP list_field_or_empty(const NamedFields& fields, const FieldName& name) {
  SEXP value = optional_field(fields, name);
  if (Rf_isNull(value)) return Rf_allocVector(VECSXP, 0);
  return as_list(value);
}

// ---------------------------------------------------------------------------
// The records handed back to R

SEXP alloc_named_list(const RecordNames& names) {
  ensure_constants();
  return named_list_of(names);
}

Rcpp::List new_named_list(const RecordNames& names) {
  return Rcpp::List(alloc_named_list(names));
}

SEXP int_scalar(int value) {
  ensure_constants();
  SEXP shared = shared_int(value);
  return shared != NULL ? shared : Rf_ScalarInteger(value);
}

SEXP double_scalar(double value) {
  ensure_constants();
  SEXP shared = shared_double(value);
  return shared != NULL ? shared : Rf_ScalarReal(value);
}

SEXP int_vector(const int* values, R_xlen_t count) {
  ensure_constants();
  if (count == 0) return empty_ints;
  SEXP vector = Rf_allocVector(INTSXP, count);
  std::memcpy(INTEGER(vector), values, sizeof(int) * count);
  return vector;
}

SEXP empty_animation(int fps) {
  ensure_constants();
  return fps == frame_rate ? shared_empty_animation
                           : alloc_empty_animation(fps);
}

SEXP make_state(SEXP board, double score, SEXP next_tiles,
                std::uint32_t rng_seed, bool over, int moves, SEXP config,
                SEXP last_drop, SEXP animation, int continues_used,
                int continues_remaining, int max_observed_tile,
                SEXP last_continue, const FixedText& message) {
  const RecordNames& names = record_names::state;
  Rcpp::Shield<SEXP> state(alloc_named_list(names));
  set_field(state, names, field::board, board);
  set_field(state, names, field::score, double_scalar(score));
  set_field(state, names, field::next_tiles, next_tiles);
  set_field(state, names, field::rng_seed,
            Rf_ScalarReal(static_cast<double>(rng_seed)));
  set_field(state, names, field::over, Rf_ScalarLogical(over ? TRUE : FALSE));
  set_field(state, names, field::moves, int_scalar(moves));
  set_field(state, names, field::config, config);
  set_field(state, names, field::last_drop, last_drop);
  set_field(state, names, field::animation, animation);
  set_field(state, names, field::continues_used, int_scalar(continues_used));
  set_field(state, names, field::continues_remaining,
            int_scalar(continues_remaining));
  set_field(state, names, field::max_observed_tile,
            int_scalar(max_observed_tile));
  set_field(state, names, field::last_continue, last_continue);
  set_field(state, names, field::message, message.vector);
  return state;
}
