/*
 * Builds highlight grids of a given shape, collects board and highlight snapshots with their phase
 * names, and packs them into an R list. Grids are stored column by column, as R stores matrices,
 * so cells cross over without reordering. add_frame grows the three lists of Frames together, and
 * make_animation relies on that: it takes its count from the boards alone and indexes all three by
 * it.
 */
#include "presentation.h"

#include <algorithm>

Grid empty_highlight(int rows, int cols) {
  Grid highlight;
  highlight.rows = rows;
  highlight.cols = cols;
  highlight.cells.assign(static_cast<std::size_t>(rows) * cols, 0);
  return highlight;
}

Grid cell_highlight(int rows, int cols, int row, int column, int code) {
  Grid highlight = empty_highlight(rows, cols);
  if (row >= 0 && row < rows && column >= 0 && column < cols) {
    // With 4 rows, row 1 of column 2 lands at 2 * 4 + 1 = 9. The cast comes first so the product
    // is not computed in int.
    highlight.cells[static_cast<std::size_t>(column) * rows + row] = code;
  }
  return highlight;
}

Grid component_highlight(int rows, int cols, const std::vector<Cell>& component,
                         int code) {
  Grid highlight = empty_highlight(rows, cols);
  for (const Cell& cell : component) {
    highlight.cells[static_cast<std::size_t>(cell.column) * rows + cell.row] =
        code;
  }
  return highlight;
}

MergeResult no_merge_result(int row, int column) {
  MergeResult result;
  result.row = row;
  result.column = column;
  return result;
}

void add_frame(Frames& frames, const Grid& board, const Grid& highlight,
               const std::string& phase) {
  frames.boards.push_back(board);
  frames.highlights.push_back(highlight);
  frames.phases.push_back(phase);
}

namespace {

// A new integer matrix holding the board's cells with a deep copy of every
// attribute of `shown` (its dim included), as duplicating `shown` would.
SEXP frame_board(const Grid& board, SEXP shown) {
  // Shielded because duplicating the attributes allocates and could trigger a collection.
  Rcpp::Shield<SEXP> matrix(
      Rf_allocVector(INTSXP, static_cast<R_xlen_t>(board.cells.size())));
  std::copy(board.cells.begin(), board.cells.end(), INTEGER(matrix));
  DUPLICATE_ATTRIB(matrix, shown);
  return matrix;
}

}  // namespace

Rcpp::List make_animation(const Frames& frames, SEXP shown, int fps) {
  const int n = static_cast<int>(frames.boards.size());
  const RecordNames& names = record_names::animation;
  Rcpp::List animation = new_named_list(names);
  SEXP records = Rf_allocVector(VECSXP, n);
  // Storing each new vector in the protected list before the next allocation keeps it reachable by
  // the garbage collector.
  set_field(animation, names, field::frames, records);
  set_field(animation, names, field::frame_count, Rf_ScalarInteger(n));
  set_field(animation, names, field::fps, Rf_ScalarInteger(fps));
  // Frames count from 1 in R, so the last index equals the count, and is 0 when nothing was
  // recorded.
  set_field(animation, names, field::final_frame, Rf_ScalarInteger(n));
  SEXP phases = Rf_allocVector(STRSXP, n);
  set_field(animation, names, field::phases, phases);
  const RecordNames& frame = record_names::frame;
  for (int i = 0; i < n; ++i) {
    SET_STRING_ELT(phases, i, Rf_mkChar(frames.phases[i].c_str()));
    Rcpp::List record = new_named_list(frame);
    set_field(record, frame, field::frame, Rf_ScalarInteger(i + 1));
    set_field(record, frame, field::phase,
              Rf_ScalarString(STRING_ELT(phases, i)));
    set_field(record, frame, field::board, frame_board(frames.boards[i], shown));
    set_field(record, frame, field::highlight,
              grid_matrix(frames.highlights[i]));
    SET_VECTOR_ELT(records, i, record);
  }
  return animation;
}
