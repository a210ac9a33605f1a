// The rules of the board: gravity, the end test, groups of equal tiles and
// their merging. All of them work on the board they are given, in place.
#ifndef PLUMTIDE_BOARD_RULES_H
#define PLUMTIDE_BOARD_RULES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface.h"

// A board position, 0-based, row first.
struct Cell {
  int row;
  int column;
};

// What one merge attempt did. Owns its cells and snapshots; nothing in it
// refers to the live board.
struct MergeResult {
  bool merged = false;
  int row = 0;
  int column = 0;
  int value = 0;
  std::vector<Cell> component;
  Grid board_before;  // 0 x 0 unless snapshots were asked for
  Grid board_after;   // 0 x 0 unless snapshots were asked for
};

// Visited marks for group searches on one board, reused by every search of
// a turn: starting a search bumps a generation instead of clearing a mark
// per cell, so a search costs only the cells it visits. The marks are
// allocated by the first search, so a turn that never searches pays nothing.
struct SearchMarks {
  std::vector<std::uint32_t> stamps;
  std::uint32_t generation = 0;
  std::size_t cells;

  // Marks for a board of this size, none allocated yet.
  explicit SearchMarks(const Board& board)
      : cells(static_cast<std::size_t>(board.size())) {}
  // Clears every mark at once.
  void start_search() {
    if (stamps.empty()) stamps.assign(cells, 0);
    if (++generation == 0) {
      std::fill(stamps.begin(), stamps.end(), 0);
      generation = 1;
    }
  }
  // Whether the cell at this storage index is marked.
  bool marked(std::ptrdiff_t index) const { return stamps[index] == generation; }
  // Marks the cell at this storage index.
  void mark(std::ptrdiff_t index) { stamps[index] = generation; }
};

// Settles every column toward row 0 keeping the tiles' order, and returns
// the row where the tile that stood at (row, column) came to rest; the
// given row when that cell is empty or off the board.
int apply_gravity(const Board& board, int row, int column);

// True when no column has an empty top cell (also for a board without
// rows or without columns).
bool board_is_over(const Board& board);

// Fills `group` with the group of equal tiles containing (row, column), in
// breadth-first order from it (neighbours up, down, right, left); empty
// when the cell is empty. Cells marked by an earlier search since the last
// start_search() are treated as visited.
void find_component(const Board& board, int row, int column,
                    SearchMarks& marks, std::vector<Cell>& group);

// The group containing (row, column) found by a search of its own.
std::vector<Cell> find_component(const Board& board, int row, int column);

// The lowest cell of a non-empty group, the leftmost among the lowest.
Cell component_anchor(const std::vector<Cell>& group);

// Whether n tiles of value v merge into a value R can hold as an integer
// (above NA and at most INT_MAX); if so, stores v * 2^(n - 1) in `value`.
bool merge_value(int v, std::size_t n, int& value);

// Replaces the group by one tile at (row, column), which must be one of its
// cells, and settles the board; the merged value must pass merge_value.
MergeResult merge_component(const Board& board, std::vector<Cell> group,
                            int row, int column, bool snapshots);

// Merges the group containing (row, column) into that cell when it has two
// or more tiles and its value fits; otherwise the no-merge result.
MergeResult try_merge(const Board& board, int row, int column, bool snapshots,
                      SearchMarks& marks);

// Whether the tile at (row, column) has an equal tile beside it: exactly
// when it belongs to a group of two or more.
bool has_equal_neighbour(const Board& board, int row, int column);

// Merges the first mergeable group met bottom-up, left to right, at its
// anchor; the no-merge result for (0, 0) when there is none.
MergeResult find_global_merge(const Board& board, bool snapshots,
                              SearchMarks& marks);

#endif
