#include "board_rules.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "presentation.h"

int apply_gravity(const Board& board, int row, int column) {
  int answer = row;
  for (int c = 0; c < board.cols; ++c) {
    int* cells = &board.cells[static_cast<std::ptrdiff_t>(c) * board.rows];
    // A stable compaction toward row 0: each tile moves down to the next
    // free place, so the tiles keep their order.
    int write = 0;
    for (int r = 0; r < board.rows; ++r) {
      int value = cells[r];
      if (value == 0) continue;
      if (r == row && c == column) answer = write;
      if (write != r) {
        cells[write] = value;
        cells[r] = 0;
      }
      ++write;
    }
  }
  return answer;
}

bool board_is_over(const Board& board) {
  // A board without rows has no room for a tile at all.
  if (board.rows <= 0) return true;
  for (int c = 0; c < board.cols; ++c) {
    if (board.at(board.rows - 1, c) == 0) return false;
  }
  return true;
}

void find_component(const Board& board, int row, int column,
                    SearchMarks& marks, std::vector<Cell>& group) {
  group.clear();
  int value = board.at(row, column);
  if (value == 0) return;
  const int rows = board.rows;
  marks.mark(static_cast<std::ptrdiff_t>(column) * rows + row);
  group.push_back(Cell{row, column});
  // The group list doubles as the breadth-first queue: cells are listed in
  // the order they leave it, which is the order they entered it.
  static const int step_row[4] = {1, -1, 0, 0};
  static const int step_col[4] = {0, 0, 1, -1};
  for (std::size_t next = 0; next < group.size(); ++next) {
    const Cell cell = group[next];
    for (int k = 0; k < 4; ++k) {
      int r = cell.row + step_row[k];
      int c = cell.column + step_col[k];
      if (!board.contains(r, c)) continue;
      std::ptrdiff_t index = static_cast<std::ptrdiff_t>(c) * rows + r;
      if (marks.marked(index) || board.cells[index] != value) continue;
      marks.mark(index);
      group.push_back(Cell{r, c});
    }
  }
}

std::vector<Cell> find_component(const Board& board, int row, int column) {
  SearchMarks marks(board);
  marks.start_search();
  std::vector<Cell> group;
  find_component(board, row, column, marks, group);
  return group;
}

Cell component_anchor(const std::vector<Cell>& group) {
  Cell best = group.front();
  for (const Cell& cell : group) {
    if (cell.row < best.row ||
        (cell.row == best.row && cell.column < best.column)) {
      best = cell;
    }
  }
  return best;
}

bool merge_value(int v, std::size_t n, int& value) {
  std::int64_t merged = v;
  // |v| >= 1, so at most 32 doublings leave the range: the loop is short
  // however large the group.
  for (std::size_t i = 1; i < n; ++i) {
    merged *= 2;
    if (merged > INT_MAX || merged <= INT_MIN) return false;
  }
  if (merged <= INT_MIN) return false;
  value = static_cast<int>(merged);
  return true;
}

MergeResult merge_component(const Board& board, std::vector<Cell> group,
                            int row, int column, bool snapshots) {
  MergeResult result;
  const Cell first = group.front();
  int value = board.at(first.row, first.column);
  merge_value(value, group.size(), value);
  if (snapshots) result.board_before = grid_of(board);
  for (const Cell& cell : group) board.at(cell.row, cell.column) = 0;
  board.at(row, column) = value;
  result.merged = true;
  result.row = apply_gravity(board, row, column);
  result.column = column;
  result.value = value;
  result.component = std::move(group);
  if (snapshots) result.board_after = grid_of(board);
  return result;
}

bool has_equal_neighbour(const Board& board, int row, int column) {
  const int value = board.at(row, column);
  return (row + 1 < board.rows && board.at(row + 1, column) == value) ||
         (row > 0 && board.at(row - 1, column) == value) ||
         (column + 1 < board.cols && board.at(row, column + 1) == value) ||
         (column > 0 && board.at(row, column - 1) == value);
}

MergeResult try_merge(const Board& board, int row, int column, bool snapshots,
                      SearchMarks& marks) {
  // A lone tile cannot merge: no search is needed to know that.
  if (!board.contains(row, column) || board.at(row, column) == 0 ||
      !has_equal_neighbour(board, row, column)) {
    return no_merge_result(row, column);
  }
  std::vector<Cell>& group = marks.group;
  marks.start_search();
  find_component(board, row, column, marks, group);
  int value = 0;
  if (group.size() < 2 ||
      !merge_value(board.at(row, column), group.size(), value)) {
    return no_merge_result(row, column);
  }
  return merge_component(board, std::move(group), row, column, snapshots);
}

namespace {

// The lowest row below `limit` of a column whose tile equals the tile
// above it or, when there is a column to the right (`right`), the tile
// beside it; `limit` when there is none. The tests of a row are combined
// without branching, so that the one branch per row is almost never taken.
int first_pair_row(const int* cells, const int* right, int rows, int limit) {
  const int below_top = std::min(limit, rows - 1);
  for (int r = 0; r < below_top; ++r) {
    const int value = cells[r];
    const bool pair = (cells[r + 1] == value) |
                      (right != NULL && right[r] == value);
    if ((value != 0) & pair) return r;
  }
  // The top row has no tile above it.
  if (limit == rows && rows > 0 && right != NULL && cells[rows - 1] != 0 &&
      right[rows - 1] == cells[rows - 1]) {
    return rows - 1;
  }
  return limit;
}

// The first cell, bottom-up and left to right, whose tile has an equal
// tile above it or to its right; false when there is none. That cell is
// the anchor of the first group of two or more met in that order: every
// group's anchor (its lowest, leftmost cell) has its partner above or to
// the right, and any earlier cell with such a partner would belong to an
// earlier group. Columns are read in storage order, each only up to the
// best row found so far.
bool first_group_anchor(const Board& board, Cell& anchor) {
  const int rows = board.rows;
  int best_row = rows;
  int best_col = -1;
  for (int c = 0; c < board.cols; ++c) {
    const int* cells = &board.cells[static_cast<std::ptrdiff_t>(c) * rows];
    const int* right = c + 1 < board.cols ? cells + rows : NULL;
    const int row = first_pair_row(cells, right, rows, best_row);
    if (row < best_row) {
      best_row = row;
      best_col = c;
    }
  }
  anchor = Cell{best_row, best_col};
  return best_col >= 0;
}

// The visit of every cell in order, passing over groups whose merged value
// would not fit; needed only when such a group comes first.
MergeResult scan_for_merge(const Board& board, bool snapshots,
                           SearchMarks& marks) {
  // One search generation for the whole visit: a cell marked by an earlier
  // start belongs to a group already passed over, so it is not searched
  // again, which keeps the visit linear in the cells.
  marks.start_search();
  std::vector<Cell>& group = marks.group;
  for (int r = 0; r < board.rows; ++r) {
    for (int c = 0; c < board.cols; ++c) {
      std::ptrdiff_t index = static_cast<std::ptrdiff_t>(c) * board.rows + r;
      int cell_value = board.cells[index];
      if (cell_value == 0 || marks.marked(index)) continue;
      find_component(board, r, c, marks, group);
      int value = 0;
      if (group.size() < 2 || !merge_value(cell_value, group.size(), value)) {
        continue;
      }
      const Cell anchor = component_anchor(group);
      return merge_component(board, std::move(group), anchor.row,
                             anchor.column, snapshots);
    }
  }
  return no_merge_result(0, 0);
}

}  // namespace

MergeResult find_global_merge(const Board& board, bool snapshots,
                              SearchMarks& marks) {
  Cell anchor;
  if (!first_group_anchor(board, anchor)) return no_merge_result(0, 0);
  std::vector<Cell>& group = marks.group;
  marks.start_search();
  find_component(board, anchor.row, anchor.column, marks, group);
  int value = 0;
  if (!merge_value(board.at(anchor.row, anchor.column), group.size(), value)) {
    return scan_for_merge(board, snapshots, marks);
  }
  return merge_component(board, std::move(group), anchor.row, anchor.column,
                         snapshots);
}
