test_that("abort() raises a classed error carrying its data", {
  err <- tryCatch(
    plumtide:::abort("Cannot load \"x\": it is empty.", path = "x",
                     problem = "it is empty.", class = "plumtide_file_error"),
    error = identity
  )
  expect_s3_class(err, c("plumtide_file_error", "plumtide_error", "error",
                         "condition"), exact = TRUE)
  expect_identical(conditionMessage(err), "Cannot load \"x\": it is empty.")
  expect_identical(err$path, "x")
  expect_identical(err$problem, "it is empty.")
  expect_null(conditionCall(err))
  plain <- tryCatch(plumtide:::abort("No."), error = identity)
  expect_s3_class(plain, c("plumtide_error", "error", "condition"),
                  exact = TRUE)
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
         "`n` must be at least 1."),
    list(quote(plumtide:::check_count(1e10, "n")),
         "`n` must be at most 2147483647."),
    list(quote(plumtide:::check_count(1.5, "n")),
         "`n` must be a single whole number."),
    list(quote(plumtide:::check_flag(NA, "keep")),
         "`keep` must be TRUE or FALSE."),
    list(quote(plumtide:::check_flag(c(TRUE, FALSE), "keep", "Say yes or no.")),
         "Say yes or no."),
    list(quote(plumtide:::check_string(NA_character_, "label")),
         "`label` must be a single string."),
    list(quote(plumtide:::check_choice(1, "kind", c("a", "b"))),
         "`kind` must be a single string."),
    list(quote(plumtide:::check_choice("c", "kind", c("a", "b"))),
         "`kind` must be one of \"a\", \"b\", not \"c\".")
  )
  for (case in refusals) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "plumtide_error")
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
