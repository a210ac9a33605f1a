// The boundary to R: board encoding, conversions of R values, list
// accessors and the packing of the lists that go back to R.
#ifndef PLUMTIDE_INTERFACE_H
#define PLUMTIDE_INTERFACE_H

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A non-owning view of a board's cells: rows x cols ints stored column by
// column, row 0 at the bottom. Indices are computed in ptrdiff_t so that
// boards of more than INT_MAX cells cannot overflow them.
struct Board {
  int* cells;
  int rows;
  int cols;

  // The cell at (row, col); both must lie on the board.
  int& at(int row, int col) const {
    return cells[static_cast<std::ptrdiff_t>(col) * rows + row];
  }
  // Whether (row, col) lies on the board.
  bool contains(int row, int col) const {
    return row >= 0 && row < rows && col >= 0 && col < cols;
  }
  // The number of cells.
  std::ptrdiff_t size() const {
    return static_cast<std::ptrdiff_t>(rows) * cols;
  }
};

// An owned rows x cols integer grid (a board snapshot or a highlight
// matrix) kept outside R until it is handed over.
struct Grid {
  int rows = 0;
  int cols = 0;
  std::vector<int> cells;
};

// A view of the cells of an integer matrix; the matrix must outlive it.
Board board_view(Rcpp::IntegerMatrix& matrix);

// The same for an integer matrix held as a SEXP.
Board board_view(SEXP matrix);

// A copy of the board's cells as a grid.
Grid grid_of(const Board& board);

// A new R integer matrix holding the grid, with its dim attribute.
Rcpp::IntegerMatrix grid_matrix(const Grid& grid);

// A new rows x cols integer matrix of zeros; refuses negative sizes and
// turns a failed allocation into a C++ exception instead of an R jump.
Rcpp::IntegerMatrix new_board(int rows, int cols);

// One int from a value of length 1 (logical, integer, double, complex or
// raw), with R's coercion rules but without R warnings.
int as_scalar_int(SEXP x);

// One double from a value of length 1, as as_scalar_int.
double as_scalar_double(SEXP x);

// One logical from a value of length 1; NA reads as true.
bool as_scalar_bool(SEXP x);

// The text of a character vector of length 1 (NA reads as "NA").
std::string as_single_string(SEXP x);

// The CHARSXP of a character vector of length 1, checked as
// as_single_string() checks it.
SEXP as_single_charsxp(SEXP x);

// A copy of a logical, integer, double, complex or raw matrix as an
// integer matrix: new cells, never sharing memory with x, and the
// attributes of x, whose values are shared as R's own copies share them.
// Unprotected.
SEXP copy_int_matrix(SEXP x);

// The same for an atomic vector of those types, as an integer vector.
SEXP copy_int_vector(SEXP x);

// as.list(x) evaluated without ever evaluating x as code; fails with
// Rcpp's conversion text. Unprotected.
SEXP list_from(SEXP x);

// x itself when it is a list, else list_from(x). Unprotected when new.
inline SEXP as_list(SEXP x) {
  return TYPEOF(x) == VECSXP ? x : list_from(x);
}

// The name of a list element the game reads or writes, and its place in
// the table of every such name (`id`, from 0 to field_count - 1).
struct FieldName {
  const char* text;
  int id;
};

// Every name the game reads from a list or writes into one: the state's
// elements and the configuration's keys, each in the order its list holds
// them, then the names of the records' own elements.
namespace field {
extern const FieldName board, score, next_tiles, rng_seed, over, moves,
    config, last_drop, animation, continues_used, continues_remaining,
    max_observed_tile, last_continue, message;
extern const FieldName rows, cols, next_count, max_spawn_value,
    spawn_distribution, spawn_weight_decay, max_continues,
    continue_clear_rows;
extern const FieldName column, row, value, final_value, merges, created,
    component_sizes, cleared_rows, frames, frame_count, fps, final_frame,
    phases, frame, phase, highlight;
}  // namespace field

// How many names the table holds.
constexpr int field_count = 38;

// A fixed text the game writes or compares with. `charsxp` is R's cached
// string for it (R keeps one per ASCII text, so a name equals the text
// exactly when it is that string) and `vector` a character vector holding
// just the text; both are made at the first call and kept, and `vector` is
// marked as shared, so that every state carrying the text holds the same
// object and R copies it before any change.
struct FixedText {
  const char* text;
  SEXP charsxp;
  SEXP vector;
};

// The status texts a state carries in `message`.
namespace status {
extern FixedText ready, dropped, merged, game_over, continued;
}  // namespace status

// The spawn distributions the tile draw tells apart.
namespace distribution {
extern FixedText uniform, weighted_high;
}  // namespace distribution

// A list with the elements the game reads found by name, in one walk over
// its names. The list must outlive it.
struct NamedFields {
  SEXP list;
  SEXP names;  // R_NilValue when the list has no names
  // named[id]: whether some name equals the name of that id; found[id]:
  // the first element of that name, or NULL when there is none within the
  // list's length.
  bool named[field_count];
  SEXP found[field_count];
};

// The list, its names (as R's names() gives them, so a one-dimensional
// array's are its dimnames) and the elements found under them.
NamedFields fields_of(SEXP list);

// Throws the error of list_field() for a name the list does not hold.
[[noreturn]] void fail_missing_field(const NamedFields& fields,
                                     const FieldName& name);

// The first element with this name (required-field access); throws when
// the list has no names or no such element.
inline SEXP list_field(const NamedFields& fields, const FieldName& name) {
  SEXP element = fields.found[name.id];
  if (element == NULL) fail_missing_field(fields, name);
  return element;
}

// Whether the list has an element with this name; throws for a list
// without names, as the character conversion of its names does.
bool has_name(const NamedFields& fields, const FieldName& name);

// The element as one int, or `fallback` when it is absent, NULL, empty or
// starts with NA.
int list_int_or(const NamedFields& fields, const FieldName& name,
                int fallback);

// The element as one double, or `fallback` when it is absent, NULL,
// empty or starts with NA or NaN.
double list_double_or(const NamedFields& fields, const FieldName& name,
                      double fallback);

// The element as a list, or a new empty list when it is absent or NULL.
// Unprotected when new.
SEXP list_field_or_empty(const NamedFields& fields, const FieldName& name);

// The names of a record the game writes, in order, with one character
// vector of them, made at the first call and shared by every record built
// with them (as FixedText's vector is), and the place of each name in the
// record (`place[id]`, -1 for a name the record does not hold).
struct RecordNames {
  const FieldName* const* fields;
  int count;
  SEXP vector;
  int place[field_count];
};

// The records the game writes: the state, its last_drop, last_continue and
// animation records, and the frames of an animation.
namespace record_names {
extern RecordNames state, last_drop, last_continue, animation, frame;
}  // namespace record_names

// Puts `value` into the element of `record` (a list built with `names`)
// named `name`.
inline void set_field(SEXP record, const RecordNames& names,
                      const FieldName& name, SEXP value) {
  SET_VECTOR_ELT(record, names.place[name.id], value);
}

// Every animation record, with frames or without, plays at this rate.
constexpr int frame_rate = 8;

// A new list of NULL elements named by these names. Unprotected.
SEXP alloc_named_list(const RecordNames& names);

// As alloc_named_list, held by Rcpp.
Rcpp::List new_named_list(const RecordNames& names);

// An int vector of length 1 holding `value`: the package's shared one for
// counts from 0 to 255 and powers of two (as R shares TRUE and FALSE), else
// a new one. Unprotected when new.
SEXP int_scalar(int value);

// The same for a double: shared for the whole numbers 0 to 255 (not -0).
SEXP double_scalar(double value);

// An int vector holding `count` values: the shared empty one, else a new
// one. Unprotected when new.
SEXP int_vector(const int* values, R_xlen_t count);

// The largest cell of the board, never less than 2.
int board_max_value(const Board& board);

// The animation record without frames at the given rate: at frame_rate
// the one record shared by every state (as FixedText's vector is), made at
// the first call and never replaced; at any other rate a new one.
// Unprotected when new.
SEXP empty_animation(int fps);

// The 14-element state list, each R object placed as given, the scalars
// wrapped (shared where int_scalar and double_scalar share them) and the
// shared names set. Unprotected.
SEXP make_state(SEXP board, double score, SEXP next_tiles,
                std::uint32_t rng_seed, bool over, int moves, SEXP config,
                SEXP last_drop, SEXP animation, int continues_used,
                int continues_remaining, int max_observed_tile,
                SEXP last_continue, const FixedText& message);

#endif
