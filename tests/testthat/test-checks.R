test_that("abort() raises a classed error carrying its data", {
  err <- tryCatch(
    plumtide:::abort("Cannot load \"x\": it is empty.", path = "x",
                     problem = "it is empty.", class = "plumtide_file_error"),
    error = identity
  )
  expect_s3_class(err, c("plumtide_file_error", "plumtide_error",
                         "rlang_error", "error", "condition"), exact = TRUE)
  expect_identical(conditionMessage(err), "Cannot load \"x\": it is empty.")
  expect_identical(err$path, "x")
  expect_identical(err$problem, "it is empty.")
  # called from outside any of the package's functions: no call to name
  expect_null(conditionCall(err))
  plain <- tryCatch(plumtide:::abort("No."), error = identity)
  expect_s3_class(plain, c("plumtide_error", "rlang_error", "error",
                           "condition"), exact = TRUE)
  # one built to be signalled later is of the same kind
  built <- plumtide:::plumtide_condition("Built {later}.", problem = "p",
                                         class = "plumtide_record_error")
  expect_s3_class(built, c("plumtide_record_error", "plumtide_error",
                           "rlang_error", "error", "condition"), exact = TRUE)
  expect_identical(conditionMessage(built), "Built {later}.")
  expect_identical(built$problem, "p")
  expect_error(stop(built), "Built {later}.", fixed = TRUE,
               class = "plumtide_record_error")
})

test_that("a message is shown as written: no template, one line", {
  text <- paste('The field {"hints": 1} is {.strong odd}; `x` is "y".',
                strrep("word ", 40))
  err <- tryCatch(plumtide:::abort(text), error = identity)
  expect_identical(conditionMessage(err), text)
  withr::local_options(width = 40, cli.width = 40)
  expect_identical(conditionMessage(err), text)
  # the console's rendering (which wraps it) has the same words
  shown <- rlang::cnd_message(err)
  expect_identical(trimws(gsub("\\s+", " ", shown)),
                   trimws(gsub("\\s+", " ", text)))
})

test_that("an error names the call the user made, however deep the check", {
  game <- new_game(game_config(rows = 3, cols = 3), seed = 1)
  user <- function(game) drop_tile(game, 1, animate = "yes")
  cases <- list(
    # the failing function itself
    list(quote(game_config(rows = 0)), quote(game_config(rows = 0))),
    # a check deep inside the function called
    list(quote(replay(list(rows = 99), seed = 1)),
         quote(replay(list(rows = 99), seed = 1))),
    # an argument evaluated inside another function is its own call
    list(quote(replay(game_config(cols = 0.5), seed = 1)),
         quote(game_config(cols = 0.5))),
    # a function of the user's that called the package
    list(quote(user(game)), quote(drop_tile(game, 1, animate = "yes"))),
    # called through do.call(), named by its name
    list(quote(do.call(game_config, list(rows = 0))),
         quote(game_config(rows = 0)))
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), plumtide_error = identity)
    expect_identical(conditionCall(err), case[[2]],
                     label = deparse(case[[1]]))
  }
  # inside the package's own functions, the outermost call the user made
  err <- tryCatch(replay(game_config(rows = 1, cols = 1), 1, c(1, 1)),
                  plumtide_error = identity)
  expect_identical(conditionCall(err)[[1]], quote(replay))
  expect_match(conditionMessage(err), "^Move 2 \\(column 1\\)")
})

test_that("the whole-number predicates agree on every kind of value", {
  cases <- list(
    list(3, TRUE, TRUE), list(3L, TRUE, TRUE), list(-2, TRUE, TRUE),
    list(3.5, FALSE, FALSE), list(NA_real_, FALSE, FALSE),
    list(Inf, FALSE, TRUE), list(-Inf, FALSE, TRUE), list(NaN, FALSE, FALSE),
    list("3", FALSE, FALSE), list(TRUE, FALSE, FALSE), list(c(1, 2), FALSE, FALSE),
    list(numeric(0), FALSE, FALSE), list(NULL, FALSE, FALSE)
  )
  for (case in cases) {
    expect_identical(plumtide:::is_whole_number(case[[1]]), case[[2]],
                     info = deparse(case[[1]]))
    expect_identical(plumtide:::is_whole_number(case[[1]], finite = FALSE),
                     case[[3]], info = deparse(case[[1]]))
  }
  expect_true(plumtide:::is_whole_numbers(c(0, 4, 7L)))
  expect_true(plumtide:::is_whole_numbers(numeric(0)))
  expect_false(plumtide:::is_whole_numbers(c(1, 2.5)))
  expect_false(plumtide:::is_whole_numbers(c(1, NA)))
  expect_false(plumtide:::is_whole_numbers(c(1, Inf)))
  expect_true(plumtide:::is_whole_numbers(c(1, Inf), finite = FALSE))
})

test_that("the checkers return their value or name the argument", {
  expect_identical(plumtide:::check_count(4, "n", min = 1), 4L)
  expect_identical(plumtide:::check_flag(FALSE, "keep"), FALSE)
  expect_identical(plumtide:::check_string("a", "label"), "a")
  expect_identical(plumtide:::check_choice("b", "kind", c("a", "b")), "b")
  refusals <- list(
    list(quote(plumtide:::check_count(0, "n", min = 1)),
         "`n` must be at least 1, not 0."),
    list(quote(plumtide:::check_count(1e10, "n")),
         "`n` must be at most 2147483647, not 10000000000."),
    list(quote(plumtide:::check_count(1e10, "n", min = 0, max = 10)),
         "`n` must be from 0 to 10, not 10000000000."),
    list(quote(plumtide:::check_count(-3, "n", min = -2, max = 10)),
         "`n` must be from -2 to 10, not -3."),
    list(quote(plumtide:::check_count(1.5, "n")),
         "`n` must be a single whole number, not 1.5."),
    list(quote(plumtide:::check_count(list(1), "n")),
         "`n` must be a single whole number, not an object of type list."),
    list(quote(plumtide:::check_count(factor("a"), "n")),
         "`n` must be a single whole number, not an object of class \"factor\"."),
    list(quote(plumtide:::check_count(mean, "n")),
         "`n` must be a single whole number, not a function."),
    list(quote(plumtide:::check_flag(NA, "keep")),
         "`keep` must be TRUE or FALSE, not NA."),
    list(quote(plumtide:::check_flag(c(TRUE, FALSE), "keep", "Say yes or no.")),
         "Say yes or no."),
    list(quote(plumtide:::check_string(NA_character_, "label")),
         "`label` must be a single string, not NA."),
    list(quote(plumtide:::check_choice(1, "kind", c("a", "b"))),
         "`kind` must be a single string, not 1."),
    list(quote(plumtide:::check_choice("\u001b[31mred", "kind", c("a", "b"))),
         "`kind` must be one of \"a\", \"b\", not \"red\"."),
    list(quote(plumtide:::check_choice("c", "kind", c("a", "b"))),
         "`kind` must be one of \"a\", \"b\", not \"c\".")
  )
  for (case in refusals) {
    err <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                        class = "plumtide_argument_error")
    expect_match(err$argument, "^(n|keep|label|kind)$")
  }
})

test_that("the small shared helpers read missing values as documented", {
  expect_identical(plumtide:::scalar_or(NULL, 0L), 0L)
  expect_identical(plumtide:::scalar_or(NA, "x"), "x")
  expect_identical(plumtide:::scalar_or(c(5, 6), 0), 5)
  expect_identical(plumtide:::count_of(1, "move"), "1 move")
  expect_identical(plumtide:::count_of(0, "move"), "0 moves")
  expect_identical(plumtide:::continues_left(list()), 0L)
  expect_identical(plumtide:::continues_left(list(continues_remaining = 2L)),
                   2L)
  over <- list(over = TRUE, continues_remaining = 0L)
  expect_true(plumtide:::game_finished(over))
  expect_false(plumtide:::game_finished(modifyList(over,
                                                   list(continues_remaining = 1L))))
  expect_false(plumtide:::game_finished(modifyList(over, list(over = FALSE))))
  expect_identical(plumtide:::`%||%`(NULL, 2), 2)
  expect_identical(plumtide:::`%||%`(1, 2), 1)
})

test_that("with_preserved_rng() leaves the user's generator as it was", {
  withr::local_seed(11)
  before <- .Random.seed
  kinds <- RNGkind()
  plumtide:::with_preserved_rng({
    set.seed(1, kind = "Wichmann-Hill")
    runif(3)
  })
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind(), kinds)
})
