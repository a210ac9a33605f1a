# Hostile inputs for the four routines. Whatever a caller hands them, the
# answer is a well-shaped state or an R error with a message; the caller's
# objects never change; the same call gives the same answer twice.
#
# PLUMTIDE_FUZZ_CASES sets the number of random cases (default 3000) and
# PLUMTIDE_FUZZ_SEED the seed they are drawn from.

# Every error the routines may raise: the game's refusals, the texts of
# failed conversions and accesses by name, and R's own allocation errors
# for boards too large to hold.
fz_known_errors <- c(
  "^column is outside the board\\.$",
  "^Game is over\\. Start a new game\\.$",
  "^Column is full\\.$",
  "^state must contain at least one next tile\\.$",
  "^Game is not over\\.$",
  "^No continues remain\\.$",
  "^(rows|cols|next_count) must be zero or more\\.$",
  "^moves cannot be counted up from NA or 2147483647\\.$",
  "^continues_used cannot be counted up from 2147483647\\.$",
  "^Object was created without names\\.$",
  "^Index out of bounds: \\[index='[a-z_]+'\\]\\.$",
  "^Expecting a single value: \\[extent=[0-9]+\\]\\.$",
  "^Not compatible with requested type: \\[type=[a-zA-Z]+; target=(integer|double|logical)\\]\\.$",
  "^Expecting a single string value: \\[type=[a-zA-Z]+; extent=[0-9]+\\]\\.$",
  "^Could not convert using R function: as\\.list\\.$",
  "^Not a matrix\\.$",
  "^Not compatible with STRSXP: \\[type=NULL\\]\\.$",
  "^cannot allocate vector of size ",
  "^vector is too large$",
  "^allocMatrix: too many elements specified$"
)

fz_known_error_pattern <- paste0("(", fz_known_errors, ")", collapse = "|")

fz_is_known_error <- function(message) {
  grepl(fz_known_error_pattern, message, perl = TRUE)
}

# One random case: which routine, its arguments, and whether the state
# comes unchanged from legal play.
fz_make_case <- function(pool) {
  mode <- sample(c("new_game", "legal_state", "hostile_state"), 1L,
                 prob = c(0.15, 0.3, 0.55))
  if (mode == "new_game") {
    return(list(kind = "new_game",
                args = list(fz_hostile_config(), fz_hostile_seed()),
                well_formed = FALSE))
  }
  kind <- sample(c("drop", "drop_fast", "continue"), 1L)
  state <- fz_pick(pool)
  # Most games in the pool are still running; a continue needs one that
  # has ended to get past its first refusal.
  if (kind == "continue" && runif(1) < 0.7) state$over <- TRUE
  if (mode == "hostile_state") state <- fz_hostile_state(state)
  if (kind == "continue") {
    args <- list(state)
  } else {
    board <- if (is.list(state)) state$board else NULL
    cols <- if (is.matrix(board)) ncol(board) else 4L
    args <- list(state, fz_hostile_column(cols))
  }
  list(kind = kind, args = args, well_formed = mode == "legal_state")
}

# Runs one case twice: what went wrong (empty when it behaved) and whether
# the answer was a state or an error.
fz_run_case <- function(case) {
  before <- fz_deep_copy(case$args)
  first <- fz_try(case$kind, case$args)
  second <- fz_try(case$kind, case$args)
  p <- character()
  # Closures are compared without their environments: those are shared,
  # not copied, and a namespace comes back from a copy as a new handle.
  if (!identical(case$args, before, ignore.environment = TRUE)) {
    p <- c(p, "the input was changed")
  }
  if (inherits(first, "error")) {
    message <- conditionMessage(first)
    if (!nzchar(message)) p <- c(p, "an error without a message")
    if (!fz_is_known_error(message)) p <- c(p, paste("unexpected error:", message))
    if (!inherits(second, "error") ||
        !identical(conditionMessage(second), message)) {
      p <- c(p, "the second call answered differently")
    }
  } else {
    if (!identical(first, second)) p <- c(p, "the second call answered differently")
    p <- c(p, fz_state_problems(first, case$kind, case$args, case$well_formed))
  }
  list(problems = p, outcome = if (inherits(first, "error")) "error" else "state")
}

test_that("hostile inputs give a well-shaped state or a known R error", {
  cases <- as.integer(Sys.getenv("PLUMTIDE_FUZZ_CASES", "3000"))
  seed <- as.integer(Sys.getenv("PLUMTIDE_FUZZ_SEED", "6061"))
  genv <- globalenv()
  if (exists("plumtide_fuzz_evaluated", envir = genv)) {
    rm("plumtide_fuzz_evaluated", envir = genv)
  }
  failures <- character()
  outcomes <- c(state = 0L, error = 0L, well_formed_state = 0L)
  fz_with_seed(seed, {
    pool <- fz_state_pool(40L)
    for (i in seq_len(cases)) {
      case <- fz_make_case(pool)
      run <- fz_run_case(case)
      problems <- run$problems
      if (length(problems) > 0L) {
        shown <- substr(paste(deparse(case$args, width.cutoff = 200L), collapse = " "), 1L, 400L)
        failures <- c(failures, sprintf("case %d, %s(%s): %s", i, case$kind, shown,
                                        paste(problems, collapse = "; ")))
      }
      outcome <- run$outcome
      outcomes[[outcome]] <- outcomes[[outcome]] + 1L
      if (outcome == "state" && case$well_formed) {
        outcomes[["well_formed_state"]] <- outcomes[["well_formed_state"]] + 1L
      }
    }
  })
  expect_identical(head(failures, 10L), character())
  expect_false(exists("plumtide_fuzz_evaluated", envir = genv))
  # Both answers come up often, so the cases reach past the first checks.
  expect_gt(outcomes[["state"]], cases %/% 6L)
  expect_gt(outcomes[["error"]], cases %/% 6L)
  expect_gt(outcomes[["well_formed_state"]], cases %/% 20L)
})

test_that("a failing as.list gives the conversion error whatever its condition holds", {
  # A state that is not a list goes through as.list, and a method of
  # as.list may fail with any condition. Its message is not read: a
  # condition whose message is not one string used to raise R's own error
  # from deep inside the conversion, jumping over the routine's frames.
  genv <- globalenv()
  assign("as.list.fz_failing", function(x, ...) {
    stop(structure(class = c("error", "condition"),
                   list(message = attr(x, "message"), call = NULL)))
  }, envir = genv)
  on.exit(rm("as.list.fz_failing", envir = genv), add = TRUE)
  messages <- list("boom", character(), 42, NULL, c("a", "b"), NA_character_)
  for (message in messages) {
    state <- structure(1, class = "fz_failing", message = message)
    for (call in list(function() fz_drop(state, 1L),
                      function() fz_drop_fast(state, 1L),
                      function() fz_continue(state),
                      function() fz_new_game(state, 1L))) {
      expect_error(call(), "Could not convert using R function: as.list.", fixed = TRUE)
    }
  }
})

test_that("as.list methods that jump out or return no list leave the routines sound", {
  genv <- globalenv()
  assign("as.list.fz_jumping", function(x, ...) attr(x, "k")("jumped"), envir = genv)
  assign("as.list.fz_number", function(x, ...) 42, envir = genv)
  assign("as.list.fz_condition", function(x, ...) simpleError("a list, but an error"),
         envir = genv)
  on.exit(rm("as.list.fz_jumping", "as.list.fz_number", "as.list.fz_condition",
             envir = genv), add = TRUE)
  # A jump out of the conversion goes on to its target, time after time.
  for (i in 1:3) {
    jumped <- callCC(function(k) fz_drop(structure(1, class = "fz_jumping", k = k), 1L))
    expect_identical(jumped, "jumped")
  }
  expect_error(fz_continue(structure(1, class = "fz_number")),
               "Could not convert using R function: as.list.", fixed = TRUE)
  expect_error(fz_continue(structure(1, class = "fz_condition")),
               "Could not convert using R function: as.list.", fixed = TRUE)
  # The routines still work afterwards.
  expect_identical(fz_new_game(fz_config(), 3L)$message, "Ready.")
})

test_that("boards without cells but with a huge other side answer exactly", {
  big <- .Machine$integer.max
  config <- fz_config(continue_clear_rows = 2L)
  cases <- list(
    list(dims = c(0L, big), drop = "Game is over. Start a new game.", cleared = 0L),
    list(dims = c(big, 0L), drop = "column is outside the board.", cleared = 2L)
  )
  for (case in cases) {
    config$rows <- case$dims[[1]]
    config$cols <- case$dims[[2]]
    state <- fz_new_game(config, 1L)
    expect_identical(dim(state$board), case$dims)
    for (kind in c("drop", "drop_fast")) {
      expect_error(fz_call(kind, state, 1L), case$drop, fixed = TRUE)
    }
    state$over <- TRUE
    after <- fz_continue(state)
    expect_identical(dim(after$board), case$dims)
    expect_identical(after$last_continue,
                     list(cleared_rows = case$cleared, continues_used = 1L,
                          continues_remaining = 1L))
    expect_false(after$over)
  }
})
