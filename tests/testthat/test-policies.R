# The built-in policies and the checks on a policy of the user's.

test_that("a column that is not a whole number is refused, as drop_tile() does", {
  fractional <- function(game) legal_columns(game)[1] + 0.5
  seed <- simulate_games(1, "random", quick_config(), seed = 3)$seed
  expect_error(
    simulate_games(1, fractional, quick_config(), seed = 3, keep_moves = TRUE),
    sprintf(paste0("The policy must return a single column number; in move 1 ",
                   "of the game with seed %d it returned num 1.5 (class ",
                   "\"numeric\")."), seed),
    fixed = TRUE, class = "plumtide_error"
  )
  # a whole double is a column like any other
  whole <- function(game) as.double(legal_columns(game)[1])
  leftmost <- function(game) legal_columns(game)[1]
  games <- function(policy) {
    x <- simulate_games(2, policy, quick_config(), seed = 3,
                        keep_moves = TRUE, label = "x")
    x$run <- NULL
    x
  }
  expect_identical(games(whole), games(leftmost))
})

test_that("the greedy policy takes the best-scoring drop, then the lowest column", {
  game <- new_game(game_config(rows = 3, cols = 3), seed = 1)
  greedy <- greedy_column
  expect_identical(greedy(game), 1L)

  game$board[1:2, 3] <- c(2L, 4L)
  game$next_tiles <- c(4L, 2L, 2L)
  game$max_observed_tile <- 4L
  expect_identical(greedy(game), 3L)

  game$next_tiles <- c(8L, 2L, 2L)
  game$board[1, 1] <- 2L
  expect_identical(greedy(game), 2L)
})

test_that("the greedy policy's move is the state that drop gives", {
  step <- plumtide:::greedy_step
  game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5, 4, 1))
  chosen <- step(game)
  column <- chosen$last_drop$column
  dropped <- drop_tile(game, column)
  expect_identical(chosen, unclass(dropped)[names(chosen)])
  expect_identical(names(chosen), names(unclass(dropped)))
})

test_that("a policy's mistakes are reported with the game and the move", {
  seed <- simulate_games(1, "random", quick_config(), seed = 2)$seed
  cases <- list(
    list(function(game) 9,
         "The policy chose column 9 in move 1 of the game with seed %d: column is outside the board."),
    list(function(game) if (game$moves == 2) 0 else legal_columns(game)[1],
         "The policy chose column 0 in move 3 of the game with seed %d: column is outside the board."),
    # what came back is shown: a short print and its class
    list(function(game) NULL,
         "The policy must return a single column number; in move 1 of the game with seed %d it returned NULL (class \"NULL\")."),
    list(function(game) c(1, 2),
         "The policy must return a single column number; in move 1 of the game with seed %d it returned num [1:2] 1 2 (class \"numeric\")."),
    list(function(game) NA_real_,
         "The policy must return a single column number; in move 1 of the game with seed %d it returned num NA (class \"numeric\")."),
    list(function(game) TRUE,
         "The policy must return a single column number; in move 1 of the game with seed %d it returned logi TRUE (class \"logical\")."),
    list(function(game) "left",
         "The policy must return a single column number; in move 1 of the game with seed %d it returned chr \"left\" (class \"character\")."),
    list(function(game) list(column = 1),
         "The policy must return a single column number; in move 1 of the game with seed %d it returned List of 1 (class \"list\")."),
    list(function(game) factor("2"),
         "The policy must return a single column number; in move 1 of the game with seed %d it returned Factor w/ 1 level \"2\": 1 (class \"factor\")."),
    list(function(game) structure(1:3, class = c("cols", "integer")),
         "The policy must return a single column number; in move 1 of the game with seed %d it returned 'cols' int [1:3] 1 2 3 (class \"cols\", \"integer\")."),
    list(function(game) if (game$moves == 1) stop("no idea") else 1,
         "The policy failed in move 2 of the game with seed %d: no idea")
  )
  for (case in cases) {
    error <- tryCatch(simulate_games(1, case[[1]], quick_config(), seed = 2),
                      error = identity)
    expect_s3_class(error, "plumtide_error")
    expect_identical(conditionMessage(error), sprintf(case[[2]], seed))
    expect_null(conditionCall(error))
  }

  # On a one-row board the first column is full after one drop
  error <- tryCatch(
    simulate_games(1, function(game) 1, seed = 2,
                   game_config(rows = 1, cols = 2, continue_clear_rows = 1)),
    error = identity)
  expect_identical(conditionMessage(error), sprintf(paste0(
    "The policy chose column 1 in move 2 of the game with seed %d: ",
    "Column is full."), seed))
})

test_that("a policy's own error is kept as the parent of the report", {
  custom <- function(game) {
    stop(structure(class = c("my_error", "error", "condition"),
                   list(message = "custom trouble", call = NULL)))
  }
  error <- tryCatch(simulate_games(1, custom, quick_config(), seed = 2),
                    error = identity)
  expect_s3_class(error, "plumtide_error")
  expect_s3_class(error$parent, "my_error")
  expect_match(conditionMessage(error), ": custom trouble$")
})
