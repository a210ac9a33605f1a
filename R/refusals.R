# The front ends' own words for a move they refuse before the rules see
# it, the same in the console and the app. (The compiled rules keep their
# own short texts for scripts that call drop_tile().)

# "Column 9 is outside the board: columns are 1 to 7." `column` is shown
# as the player gave it.
column_outside_text <- function(column, cols) {
  shown <- if (is.character(column)) column else format(column, digits = 15)
  range <- if (cols == 1) "the only column is 1" else {
    sprintf("columns are 1 to %d", cols)
  }
  sprintf("Column %s is outside the board: %s.", shown, range)
}

# Whether a whole number `column` names a column of a board `cols` wide.
on_board <- function(column, cols) {
  column >= 1 && column <= cols
}
