#include "actions.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_rules.h"
#include "generator.h"
#include "interface.h"
#include "presentation.h"

namespace {

// Refuses a board dimension of a new game that cannot be allocated: a
// negative size (NA arrives as the smallest int), with the key named.
void check_board_size(int size, const FieldName& key) {
  if (size < 0) Rcpp::stop(std::string(key.text) + " must be zero or more.");
}

Rcpp::List new_last_continue_record() {
  return new_named_list(record_names::last_continue);
}

Rcpp::List empty_last_drop() {
  const RecordNames& names = record_names::last_drop;
  Rcpp::List record = new_named_list(names);
  for (const FieldName* name :
       {&field::column, &field::row, &field::value, &field::final_value}) {
    set_field(record, names, *name, Rf_ScalarInteger(NA_INTEGER));
  }
  set_field(record, names, field::merges, Rf_ScalarReal(0));
  set_field(record, names, field::created, Rf_allocVector(INTSXP, 0));
  set_field(record, names, field::component_sizes, Rf_allocVector(INTSXP, 0));
  return record;
}

Rcpp::List empty_last_continue(int max_continues) {
  const RecordNames& names = record_names::last_continue;
  Rcpp::List record = new_last_continue_record();
  set_field(record, names, field::cleared_rows, Rf_ScalarReal(0));
  set_field(record, names, field::continues_used, Rf_ScalarReal(0));
  set_field(record, names, field::continues_remaining,
            Rf_ScalarInteger(max_continues));
  return record;
}

Rcpp::List filled_last_continue(int cleared_rows, int used, int remaining) {
  const RecordNames& names = record_names::last_continue;
  Rcpp::List record = new_last_continue_record();
  set_field(record, names, field::cleared_rows, Rf_ScalarInteger(cleared_rows));
  set_field(record, names, field::continues_used, Rf_ScalarInteger(used));
  set_field(record, names, field::continues_remaining,
            Rf_ScalarInteger(remaining));
  return record;
}

// The lowest empty cell of a column that has room.
int landing_row(const Board& board, int column) {
  int row = 0;
  while (board.at(row, column) != 0) ++row;
  return row;
}

// Frames of the tile falling from the top row to its landing row, each on
// the board as it was before the drop.
void record_fall(Frames& frames, const Grid& before, int tile, int landing,
                 int column) {
  for (int r = before.rows - 1; r >= landing; --r) {
    Grid board = before;
    board.cells[static_cast<std::size_t>(column) * before.rows + r] = tile;
    add_frame(frames, board,
              cell_highlight(before.rows, before.cols, r, column, 2), "drop");
  }
}

// A turn's list of ints (created values or group sizes): the first few
// kept in place, all of them on the heap once there are more, so that a
// turn of few merges allocates nothing for them.
class TurnInts {
 public:
  // Starts empty; the in-place room is left as it is, unwritten until used.
  TurnInts() {}
  void push_back(int value) {
    if (count_ < in_place) {
      first_[count_] = value;
    } else {
      if (count_ == in_place) rest_.assign(first_, first_ + in_place);
      rest_.push_back(value);
    }
    ++count_;
  }
  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const int* data() const { return count_ <= in_place ? first_ : rest_.data(); }

 private:
  static constexpr int in_place = 16;
  int first_[in_place];
  std::vector<int> rest_;
  int count_ = 0;
};

// What the merges of one turn added up to.
struct MergeTally {
  Cell focus;
  double score;
  TurnInts created;
  TurnInts sizes;
};

// Merges at the focus cell, else anywhere on the board, until nothing
// merges; every step scores its new tile and moves the focus onto it.
void resolve_merges(const Board& board, bool animate, Frames& frames,
                    MergeTally& tally) {
  SearchMarks marks(board);
  const std::int64_t cells = board.size();
  for (std::int64_t steps = 0;;) {
    MergeResult step = try_merge(board, tally.focus.row, tally.focus.column,
                                 animate, marks);
    if (!step.merged) {
      step = find_global_merge(board, animate, marks);
      if (!step.merged) break;
    }
    if (animate) {
      add_frame(frames, step.board_before,
                component_highlight(board.rows, board.cols, step.component, 1),
                "merge");
      add_frame(frames, step.board_after,
                cell_highlight(board.rows, board.cols, step.row, step.column, 2),
                "result");
    }
    tally.focus = Cell{step.row, step.column};
    tally.score += static_cast<double>(step.value);
    tally.created.push_back(step.value);
    tally.sizes.push_back(static_cast<int>(step.component.size()));
    // The group's room serves the next search.
    marks.group = std::move(step.component);
    if (++steps > cells) break;
  }
}

// The state's move count plus one; a count that is NA or at the top of
// the integer range cannot go up.
int next_move_count(const NamedFields& state) {
  int moves = as_scalar_int(list_field(state, field::moves));
  if (moves == NA_INTEGER || moves == INT_MAX) {
    Rcpp::stop("moves cannot be counted up from NA or 2147483647.");
  }
  return moves + 1;
}

// The record of a turn. Unprotected.
SEXP filled_last_drop(int column, const Cell& focus, int tile,
                      int final_value, const MergeTally& tally) {
  const RecordNames& names = record_names::last_drop;
  Rcpp::Shield<SEXP> record(alloc_named_list(names));
  const int merges = tally.created.size();
  set_field(record, names, field::column, int_scalar(column));
  set_field(record, names, field::row,
            double_scalar(static_cast<double>(focus.row) + 1));
  set_field(record, names, field::value, int_scalar(tile));
  set_field(record, names, field::final_value, int_scalar(final_value));
  set_field(record, names, field::merges, int_scalar(merges));
  set_field(record, names, field::created,
            int_vector(tally.created.data(), merges));
  set_field(record, names, field::component_sizes,
            int_vector(tally.sizes.data(), merges));
  return record;
}

const FixedText& drop_message(bool over, bool merged) {
  if (over) return status::game_over;
  return merged ? status::merged : status::dropped;
}

}  // namespace

int fallback_continues_remaining(int max_continues, int continues_used) {
  std::int64_t left = static_cast<std::int64_t>(max_continues) - continues_used;
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(left, 0),
                                                 INT_MAX));
}

Rcpp::List cpp_new_game(const Rcpp::List& config_list, int seed) {
  const NamedFields config = fields_of(config_list);
  // Both sizes are read before either is judged, so a missing or unreadable
  // cols is reported even when rows would be refused.
  int rows = as_scalar_int(list_field(config, field::rows));
  int cols = as_scalar_int(list_field(config, field::cols));
  // The seed's 32-bit pattern is the generator state; 0 is not a state.
  std::uint32_t generator = static_cast<std::uint32_t>(seed);
  if (generator == 0) generator = 1;
  check_board_size(rows, field::rows);
  check_board_size(cols, field::cols);
  Rcpp::IntegerMatrix board = new_board(rows, cols);
  Rcpp::IntegerVector queue = draw_queue(config, board_view(board), generator);
  Rcpp::List last_drop = empty_last_drop();
  int max_continues = as_scalar_int(list_field(config, field::max_continues));
  Rcpp::Shield<SEXP> animation(empty_animation(frame_rate));
  Rcpp::List last_continue = empty_last_continue(max_continues);
  return Rcpp::List(Rcpp::Shield<SEXP>(make_state(
      board, 0.0, queue, generator, false, 0, config_list, last_drop,
      animation, 0, max_continues, 2, last_continue, status::ready)));
}

SEXP drop_tile_impl(SEXP state_list, int column, bool animate) {
  const NamedFields state = fields_of(state_list);
  Rcpp::Shield<SEXP> work(copy_int_matrix(list_field(state, field::board)));
  const Board board = board_view(work);
  Rcpp::Shield<SEXP> config_list(as_list(list_field(state, field::config)));
  const NamedFields config = fields_of(config_list);
  if (column < 1 || column > board.cols) {
    Rcpp::stop("column is outside the board.");
  }
  if (as_scalar_bool(list_field(state, field::over)) || board_is_over(board)) {
    Rcpp::stop("Game is over. Start a new game.");
  }
  const int col = column - 1;
  if (board.at(board.rows - 1, col) != 0) Rcpp::stop("Column is full.");

  int max_continues = as_scalar_int(list_field(config, field::max_continues));
  int continues_used = list_int_or(state, field::continues_used, 0);
  int continues_remaining = list_int_or(
      state, field::continues_remaining,
      fallback_continues_remaining(max_continues, continues_used));
  // The largest tile seen before this turn. No tile on the board ever
  // shrinks (a merge replaces tiles by a larger one), so the board's
  // largest tile, never less than 2, is taken once, after the merges; a
  // state that records nothing counts as having seen only the board.
  const int seen = list_int_or(state, field::max_observed_tile, 2);
  Rcpp::Shield<SEXP> last_continue(
      list_field_or_empty(state, field::last_continue));

  Frames frames;
  Grid before;
  if (animate) before = grid_of(board);
  Rcpp::Shield<SEXP> queue(
      copy_int_vector(list_field(state, field::next_tiles)));
  const R_xlen_t queue_length = Rf_xlength(queue);
  if (queue_length < 1) {
    Rcpp::stop("state must contain at least one next tile.");
  }
  int* next = INTEGER(queue);
  const int tile = next[0];
  const int landing = landing_row(board, col);
  if (animate) record_fall(frames, before, tile, landing, col);
  board.at(landing, col) = tile;
  if (animate) {
    add_frame(frames, grid_of(board),
              cell_highlight(board.rows, board.cols, landing, col, 2),
              "landed");
  }

  MergeTally tally{Cell{landing, col},
                   as_scalar_double(list_field(state, field::score)), {}, {}};
  resolve_merges(board, animate, frames, tally);

  std::uint32_t generator =
      sanitize_seed(as_scalar_double(list_field(state, field::rng_seed)));
  std::copy(next + 1, next + queue_length, next);
  const int observed = std::max(board_max_value(board), seen);
  next[queue_length - 1] = draw_tile_for_observed(config, observed, generator);
  const bool over = board_is_over(board);
  const int moves = next_move_count(state);

  const Cell focus = tally.focus;
  Rcpp::Shield<SEXP> last_drop(filled_last_drop(
      column, focus, tile, board.at(focus.row, focus.column), tally));
  const FixedText& message = drop_message(over, !tally.created.empty());
  if (animate) {
    add_frame(frames, grid_of(board), empty_highlight(board.rows, board.cols),
              "final");
  }
  Rcpp::Shield<SEXP> animation(
      animate ? static_cast<SEXP>(make_animation(frames, work, frame_rate))
              : empty_animation(frame_rate));
  return make_state(work, tally.score, queue, generator, over, moves,
                    config_list, last_drop, animation, continues_used,
                    continues_remaining, observed, last_continue, message);
}

SEXP cpp_drop_tile(SEXP state, int column) {
  return drop_tile_impl(state, column, true);
}

SEXP cpp_drop_tile_fast(SEXP state, int column) {
  return drop_tile_impl(state, column, false);
}

Rcpp::List cpp_continue_game(const Rcpp::List& state_list) {
  const NamedFields state = fields_of(state_list);
  Rcpp::IntegerMatrix work = copy_int_matrix(list_field(state, field::board));
  const Board board = board_view(work);
  Rcpp::List config_list = as_list(list_field(state, field::config));
  const NamedFields config = fields_of(config_list);
  if (!as_scalar_bool(list_field(state, field::over))) {
    Rcpp::stop("Game is not over.");
  }
  int max_continues = as_scalar_int(list_field(config, field::max_continues));
  int used = list_int_or(state, field::continues_used, 0);
  int remaining = list_int_or(state, field::continues_remaining,
                              fallback_continues_remaining(max_continues, used));
  if (remaining < 1) Rcpp::stop("No continues remain.");
  if (used == INT_MAX) {
    Rcpp::stop("continues_used cannot be counted up from 2147483647.");
  }

  // Taken before any row is emptied: a tile about to be cleared still counts.
  int board_max = board_max_value(board);
  int observed =
      std::max(board_max, list_int_or(state, field::max_observed_tile, board_max));

  int clear = as_scalar_int(list_field(config, field::continue_clear_rows));
  clear = std::min(std::max(clear, 1), board.rows);
  // With no rows there is nothing to clear, and the columns are not walked:
  // a board of 0 rows may still claim up to 2^31 - 1 of them.
  for (int c = 0; clear > 0 && c < board.cols; ++c) {
    for (int r = board.rows - clear; r < board.rows; ++r) board.at(r, c) = 0;
  }
  used += 1;
  remaining -= 1;

  Rcpp::List last_continue = filled_last_continue(clear, used, remaining);
  Rcpp::List last_drop = list_field_or_empty(state, field::last_drop);
  int moves = list_int_or(state, field::moves, 0);
  std::uint32_t generator = sanitize_seed(list_double_or(state, field::rng_seed, 1));
  Rcpp::IntegerVector queue = copy_int_vector(list_field(state, field::next_tiles));
  double score = list_double_or(state, field::score, 0);
  Rcpp::Shield<SEXP> animation(empty_animation(frame_rate));
  return Rcpp::List(Rcpp::Shield<SEXP>(make_state(
      work, score, queue, generator, false, moves, config_list, last_drop,
      animation, used, remaining, observed, last_continue,
      status::continued)));
}
