# Known answers of the lookahead player: on states along games of several
# boards, the search answers as tools/make-lookahead-pins.R wrote down (the
# column, the value and score it expects, the depth it reached and the
# drops the engine made for it). A change that should leave the player's
# play as it was must pass this unchanged.

pinned <- jsonlite::fromJSON(test_path("fixtures", "lookahead-pins.json"),
                             simplifyVector = FALSE)

# The states of a pinned game at its pinned moves, by move count.
pinned_states <- function(game) {
  wanted <- unique(vapply(game$pins, function(pin) pin$move, numeric(1)))
  moves <- as.integer(unlist(game$moves))
  state <- new_game(game$config, game$seed)
  states <- list()
  for (i in seq_along(moves)) {
    state <- if (moves[[i]] == 0L) {
      continue_game(state)
    } else {
      drop_tile(state, moves[[i]])
    }
    if (i %in% wanted) states[[as.character(i)]] <- state
  }
  states
}

test_that("the pins cover several boards, depths and both searches", {
  boards <- vapply(pinned, function(game) {
    paste(game$config$rows, game$config$cols)
  }, character(1))
  expect_gte(length(unique(boards)), 6)
  pins <- unlist(lapply(pinned, `[[`, "pins"), recursive = FALSE)
  expect_gte(length(pins), 1000)
  kinds <- unique(vapply(pins, function(pin) {
    paste(pin$search, pin$depth)
  }, character(1)))
  expect_true(all(c("beam 4", "beam 1", "beam 6", "full 3") %in% kinds))
})

test_that("the search answers on the pinned states as it did", {
  for (game in pinned) {
    states <- pinned_states(game)
    for (pin in game$pins) {
      state <- states[[as.character(pin$move)]]
      found <- plumtide:::search_best(unclass(state), pin$depth, pin$search)
      label <- sprintf("%d x %d, seed %d, move %d, %s search %d deep",
                       game$config$rows, game$config$cols, game$seed,
                       pin$move, pin$search, pin$depth)
      expect_identical(
        list(column = as.integer(found$column), value = found$value,
             score = found$score, depth = as.integer(found$depth),
             drops = found$drops),
        list(column = as.integer(pin$column), value = as.numeric(pin$value),
             score = as.numeric(pin$score), depth = as.integer(pin$reached),
             drops = as.numeric(pin$drops)),
        label = label)
    }
  }
})
