#include "presentation.h"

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

Rcpp::List make_animation(const Frames& frames, int fps) {
  const R_xlen_t n = static_cast<R_xlen_t>(frames.boards.size());
  Rcpp::List records(n);
  Rcpp::CharacterVector phases(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    phases[i] = frames.phases[i];
    records[i] = Rcpp::List::create(
        Rcpp::Named("frame") = static_cast<int>(i + 1),
        Rcpp::Named("phase") = frames.phases[i],
        Rcpp::Named("board") = grid_matrix(frames.boards[i]),
        Rcpp::Named("highlight") = grid_matrix(frames.highlights[i]));
  }
  return Rcpp::List::create(Rcpp::Named("frames") = records,
                            Rcpp::Named("frame_count") = static_cast<int>(n),
                            Rcpp::Named("fps") = fps,
                            Rcpp::Named("final_frame") = static_cast<int>(n),
                            Rcpp::Named("phases") = phases);
}
