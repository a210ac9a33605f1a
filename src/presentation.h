// How a turn is shown: highlight matrices beside each frame's board, and
// the frames of an animated turn packed into the animation record.
#ifndef PLUMTIDE_PRESENTATION_H
#define PLUMTIDE_PRESENTATION_H

#include <Rcpp.h>

#include <string>
#include <vector>

#include "board_rules.h"
#include "interface.h"

// The frames of one turn, recorded in order: entry i of each list belongs
// to frame i + 1. The boards hold cells only; make_animation gives them the
// working board's attributes when it hands them to R.
struct Frames {
  std::vector<Grid> boards;
  std::vector<Grid> highlights;
  std::vector<std::string> phases;
};

// A rows x cols highlight with every cell 0 (plain).
Grid empty_highlight(int rows, int cols);

// A rows x cols highlight with `code` at (row, column) when that cell lies
// inside the shape; all 0 otherwise.
Grid cell_highlight(int rows, int cols, int row, int column, int code);

// A rows x cols highlight with `code` at every listed cell; the cells must
// lie inside the shape.
Grid component_highlight(int rows, int cols, const std::vector<Cell>& component,
                         int code);

// The record of a merge attempt that merged nothing at (row, column).
MergeResult no_merge_result(int row, int column);

// Appends a frame; the board and highlight are copied, so later changes to
// them do not reach the frame.
void add_frame(Frames& frames, const Grid& board, const Grid& highlight,
               const std::string& phase);

// The animation record of the recorded frames at the given rate. Every
// frame board is a new matrix with a deep copy of the attributes of
// `shown`, the turn's working board (a turn never changes them, so they
// are the ones it carried at every frame); every highlight is a new matrix
// with only its dim.
Rcpp::List make_animation(const Frames& frames, SEXP shown, int fps);

#endif
