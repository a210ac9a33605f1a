# Groups and merging, seen through whole drop turns: which tiles form a
# group, where the new tile goes, how the board settles and how merging
# goes on until no group is left. Boards are written top row first.

# Plays `tile` into `column` of `board` with both variants and checks the
# board after the turn, the `last_drop` record, the message and the score
# (which must grow by exactly the created values).
expect_turn <- function(label, board, tile, column, after, last_drop,
                        message = if (last_drop$merges > 0L) "Merged." else "Dropped.") {
  state <- fx_state(board, next_tiles = c(as.integer(tile), 2L), score = 100)
  for (drop in list(fx_drop, fx_drop_fast)) {
    res <- drop(state, column)
    expect_identical(fx_show(res$board), fx_show(after), label = label)
    expect_identical(res$last_drop, last_drop, label = label)
    expect_identical(res$message, message, label = label)
    expect_identical(res$score, 100 + sum(as.double(last_drop$created)),
                     label = label)
  }
}

test_that("two equal neighbours merge into the cell of the dropped tile", {
  expect_turn("pair, dropped tile on the right",
              fx_board(c(0, 0, 0),
                       c(2, 0, 0)), 2, 2L,
              fx_board(c(0, 0, 0),
                       c(0, 4, 0)),
              fx_last_drop(2, 1, 2, 4, created = 4, sizes = 2))
  expect_turn("pair, dropped tile on the left",
              fx_board(c(0, 0, 0),
                       c(0, 8, 0)), 8, 1L,
              fx_board(c(0, 0, 0),
                       c(16, 0, 0)),
              fx_last_drop(1, 1, 8, 16, created = 16, sizes = 2))
  expect_turn("landing on an equal tile: the new tile falls one row",
              fx_board(c(0, 0),
                       c(0, 0),
                       c(16, 0),
                       c(2, 4)), 16, 1L,
              fx_board(c(0, 0),
                       c(0, 0),
                       c(32, 0),
                       c(2, 4)),
              fx_last_drop(1, 2, 16, 32, created = 32, sizes = 2))
})

test_that("the tiles above a merged cell fall and keep their order", {
  expect_turn("column of three falls by one",
              fx_board(c(0, 0),
                       c(0, 32),
                       c(0, 16),
                       c(0, 8),
                       c(0, 2)), 2, 1L,
              fx_board(c(0, 0),
                       c(0, 0),
                       c(0, 32),
                       c(0, 16),
                       c(4, 8)),
              fx_last_drop(1, 1, 2, 4, created = 4, sizes = 2))
})

test_that("a group of n tiles of value v becomes one tile of v * 2^(n - 1)", {
  expect_turn("L of three 4s gives 16, which falls to the bottom",
              fx_board(c(0, 0),
                       c(0, 4),
                       c(4, 8)), 4, 1L,
              fx_board(c(0, 0),
                       c(0, 0),
                       c(16, 8)),
              fx_last_drop(1, 1, 4, 16, created = 16, sizes = 3))
  expect_turn("square of four 2s gives 16",
              fx_board(c(0, 0),
                       c(2, 0),
                       c(2, 2)), 2, 2L,
              fx_board(c(0, 0),
                       c(0, 0),
                       c(0, 16)),
              fx_last_drop(2, 1, 2, 16, created = 16, sizes = 4))
  # The dropped 2 joins two arms of two: a U of five 2s. Both arms vanish
  # and the 8 and the 16 above them settle beside the 32.
  expect_turn("chain of five 2s gives 32",
              fx_board(c(8, 0, 16),
                       c(2, 0, 2),
                       c(2, 0, 2)), 2, 2L,
              fx_board(c(0, 0, 0),
                       c(0, 0, 0),
                       c(8, 32, 16)),
              fx_last_drop(2, 1, 2, 32, created = 32, sizes = 5))
})

test_that("tiles that touch only at a corner do not merge", {
  expect_turn("dropped tile diagonal to its equal",
              fx_board(c(0, 0),
                       c(2, 4)), 2, 2L,
              fx_board(c(0, 2),
                       c(2, 4)),
              fx_last_drop(2, 2, 2, 2))
  # Nor does the search of the whole board take diagonals for groups.
  expect_turn("checkerboard of 4s and 8s",
              fx_board(c(0, 0, 0),
                       c(8, 4, 0),
                       c(4, 8, 0)), 2, 3L,
              fx_board(c(0, 0, 0),
                       c(8, 4, 0),
                       c(4, 8, 2)),
              fx_last_drop(3, 1, 2, 2))
})

test_that("merges chain, and the focus follows each new tile", {
  # 4 lands on 4 -> 8 falls onto 8 -> 16 falls beside 16 -> 32.
  expect_turn("chain down a column and sideways",
              fx_board(c(0, 0),
                       c(0, 0),
                       c(4, 0),
                       c(8, 16)), 4, 1L,
              fx_board(c(0, 0),
                       c(0, 0),
                       c(0, 0),
                       c(32, 0)),
              fx_last_drop(1, 1, 4, 32, created = c(8, 16, 32), sizes = c(2, 2, 2)))
  # The dropped 2 lands on a 2; their 4 falls one row and meets the 4 to
  # its right. That merge starts from the new tile, so the 8 appears in the
  # dropped column, where it touches the other 8 only at a corner.
  expect_turn("second merge starts from the first merge's tile",
              fx_board(c(0, 0, 0),
                       c(2, 4, 0),
                       c(16, 8, 0)), 2, 1L,
              fx_board(c(0, 0, 0),
                       c(8, 0, 0),
                       c(16, 8, 0)),
              fx_last_drop(1, 2, 2, 8, created = c(4, 8), sizes = c(2, 2)))
})

test_that("a merge elsewhere on the board moves the focus to its tile", {
  # Nothing around the dropped 16 matches, so the whole board is searched;
  # among lone tiles only the 64s at the top right pair up. The 128 goes to
  # the left (lower-left) cell of the pair; `row` and `final_value` follow
  # it while `column` names the drop column.
  expect_turn("lone tiles and one pair at the top right",
              fx_board(c(0, 4, 2, 4, 64, 64),
                       c(4, 2, 4, 2, 4, 2),
                       c(2, 4, 2, 4, 2, 4),
                       c(4, 2, 4, 2, 4, 2),
                       c(2, 4, 2, 4, 2, 4)), 16, 1L,
              fx_board(c(16, 4, 2, 4, 128, 0),
                       c(4, 2, 4, 2, 4, 2),
                       c(2, 4, 2, 4, 2, 4),
                       c(4, 2, 4, 2, 4, 2),
                       c(2, 4, 2, 4, 2, 4)),
              fx_last_drop(1, 5, 16, 128, created = 128, sizes = 2))
})

test_that("a vertical pair found elsewhere merges at its lower cell", {
  expect_turn("vertical pair in another column",
              fx_board(c(0, 0, 0),
                       c(0, 8, 0),
                       c(0, 8, 4)), 2, 3L,
              fx_board(c(0, 0, 0),
                       c(0, 0, 2),
                       c(0, 16, 4)),
              fx_last_drop(3, 1, 2, 16, created = 16, sizes = 2))
})

test_that("a search of the whole board sees cells it passed over before", {
  # The dropped 32 is alone. The first search passes over 2 and the 16 at
  # the bottom and merges the 4s at their left cell; the upper 16 falls onto
  # the lower one. The 8 that was made is alone, so the board is searched
  # again, and this time the bottom 16 belongs to a pair. The 32 it makes
  # only touches the other 32 at a corner.
  expect_turn("two searches of the whole board in one turn",
              fx_board(c(0, 0, 0),
                       c(0, 16, 0),
                       c(4, 4, 0),
                       c(2, 16, 8)), 32, 3L,
              fx_board(c(0, 0, 0),
                       c(0, 0, 0),
                       c(8, 0, 32),
                       c(2, 32, 8)),
              fx_last_drop(3, 1, 32, 32, created = c(8, 32), sizes = c(2, 2)))
})

test_that("of two groups, the one met first from the bottom left merges first", {
  # The pair of 4s in the bottom row comes before the pair of 8s above it.
  # It merges at its left cell (the 32 above its right cell falls down);
  # then the 8s merge in a second step.
  board <- fx_board(c(0, 0, 0, 0),
                    c(8, 8, 0, 32),
                    c(2, 16, 4, 4))
  expect_turn("pair of 4s, then pair of 8s",
              board, 64, 3L,
              fx_board(c(0, 0, 0, 0),
                       c(16, 0, 64, 0),
                       c(2, 16, 8, 32)),
              fx_last_drop(3, 2, 64, 16, created = c(8, 16), sizes = c(2, 2)))
  # The animation shows that the first step merged the 4s alone.
  frames <- fx_drop(fx_state(board, next_tiles = 64L), 3L)$animation$frames
  expect_identical(frames[[4]]$phase, "merge")
  expect_identical(fx_show(frames[[4]]$highlight),
                   fx_show(fx_board(c(0, 0, 0, 0),
                                    c(0, 0, 0, 0),
                                    c(0, 0, 1, 1))))
  expect_identical(frames[[5]]$phase, "result")
  expect_identical(fx_show(frames[[5]]$board),
                   fx_show(fx_board(c(0, 0, 0, 0),
                                    c(8, 8, 64, 0),
                                    c(2, 16, 8, 32))))
  expect_identical(fx_show(frames[[5]]$highlight),
                   fx_show(fx_board(c(0, 0, 0, 0),
                                    c(0, 0, 0, 0),
                                    c(0, 0, 2, 0))))
})

test_that("a merge that would leave the integer range is refused", {
  # The new value is worked out without overflow; a group whose value would
  # not fit stays as it is and the turn goes on as if it were not there.
  big <- 1073741824
  expect_turn("two 2^30 would make 2^31",
              fx_board(c(0, 0, 0),
                       c(big, 0, 0)), big, 2L,
              fx_board(c(0, 0, 0),
                       c(big, big, 0)),
              fx_last_drop(2, 1, big, big))
  expect_turn("two 2^30 - 1 make the largest value that fits",
              fx_board(c(0, 0, 0),
                       c(big - 1, 0, 0)), big - 1, 2L,
              fx_board(c(0, 0, 0),
                       c(0, 2147483646, 0)),
              fx_last_drop(2, 1, big - 1, 2147483646, created = 2147483646, sizes = 2))
  expect_turn("L of three 2^29 would make 2^31",
              fx_board(c(0, 0),
                       c(0, big / 2),
                       c(big / 2, 8)), big / 2, 1L,
              fx_board(c(0, 0),
                       c(big / 2, big / 2),
                       c(big / 2, 8)),
              fx_last_drop(1, 2, big / 2, big / 2))
  expect_turn("two -2^30 would make R's NA",
              fx_board(c(0, 0, 0),
                       c(-big, 0, 0)), -big, 2L,
              fx_board(c(0, 0, 0),
                       c(-big, -big, 0)),
              fx_last_drop(2, 1, -big, -big))
  expect_turn("thirty 2s make 2^30",
              fx_board(rep(0, 30),
                       c(rep(2, 29), 0)), 2, 30L,
              fx_board(rep(0, 30),
                       c(rep(0, 29), big)),
              fx_last_drop(30, 1, 2, big, created = big, sizes = 30))
  expect_turn("thirty-one 2s would make 2^31",
              fx_board(rep(0, 31),
                       c(rep(2, 30), 0)), 2, 31L,
              fx_board(rep(0, 31),
                       rep(2, 31)),
              fx_last_drop(31, 1, 2, 2))
  # 2 * 2^70 does not fit in 64 bits either; the group must still be
  # refused, not merged into some wrapped-around value.
  twos <- rep(2, 9)
  expect_turn("seventy-one 2s fill the board: refused, and the game is over",
              fx_board(c(twos[-9], 0), twos, twos, twos, twos, twos, twos, twos),
              4, 9L,
              fx_board(c(twos[-9], 4), twos, twos, twos, twos, twos, twos, twos),
              fx_last_drop(9, 8, 4, 4), message = "Game over.")
})

test_that("a refused group is passed over and the search goes on", {
  big <- 1073741824
  # The dropped 2^30 cannot merge with its neighbour; the search of the
  # board passes over that pair and merges the 4s.
  expect_turn("refused pair at the dropped tile, mergeable pair beyond it",
              fx_board(c(0, 0, 0, 0),
                       c(big, 0, 4, 4)), big, 2L,
              fx_board(c(0, 0, 0, 0),
                       c(big, big, 8, 0)),
              fx_last_drop(2, 1, big, 8, created = 8, sizes = 2))
  expect_turn("refused pair first in the search, dropped tile elsewhere",
              fx_board(c(0, 0, 0, 0),
                       c(0, 0, 0, 0),
                       c(big, big, 4, 4)), 2, 1L,
              fx_board(c(0, 0, 0, 0),
                       c(2, 0, 0, 0),
                       c(big, big, 8, 0)),
              fx_last_drop(1, 1, 2, 8, created = 8, sizes = 2))
  # Forty 2s under a row of lone tiles: the big group comes first in the
  # search, covers most of the board and cannot merge; the pair of 16s at
  # the right end of the row above it still does.
  twos <- rep(2, 10)
  expect_turn("large refused group before a pair",
              fx_board(rep(0, 10),
                       c(4, 8, 4, 8, 4, 8, 4, 8, 16, 16),
                       twos, twos, twos, twos), 32, 1L,
              fx_board(c(32, rep(0, 9)),
                       c(4, 8, 4, 8, 4, 8, 4, 8, 32, 0),
                       twos, twos, twos, twos),
              fx_last_drop(1, 5, 32, 32, created = 32, sizes = 2))
})
