# The result of simulate_games(): a data frame of class
# `plumtide_simulation`, how it is built from a run's outcomes and how it
# prints, the help page of its methods (stacked in simulation-stack.R,
# summarised in simulation-summary.R, plotted in simulation-plots.R), and a
# row kept with its moves as an entry that replay() and watch() take.

# The result of a run from the outcomes of its chunks: the columns of every
# game in order, the run's configuration and seed as attributes, and what
# the run was in the attribute "runs" (one entry per run, so that stacked
# runs keep theirs).
new_simulation <- function(seeds, outcomes, run, info) {
  column <- function(name) {
    unlist(lapply(outcomes, `[[`, name), use.names = FALSE)
  }
  out <- list(
    game = seq_along(seeds),
    seed = seeds,
    score = column("score"),
    moves = column("moves"),
    largest_tile = column("largest_tile"),
    continues_used = column("continues_used"),
    label = rep(run$label, length(seeds)),
    run = new_run_column(rep(1L, length(seeds)), list(info))
  )
  if (run$on_error == "record") out$error <- column("error")
  if (run$keep_moves) {
    out$game_moves <- unlist(lapply(outcomes, `[[`, "game_moves"),
                             recursive = FALSE)
  }
  # Built directly rather than with data.frame(), whose checks cost more
  # than a short run of games.
  structure(out, row.names = c(NA_integer_, -length(seeds)),
            class = c("plumtide_simulation", "data.frame"),
            seed = info$seed, config = info$config)
}

#' Print, stack, summarise and plot simulated games
#'
#' The results of [simulate_games()] are data frames with methods of their
#' own. `print()` shows a header (the number of games and of runs, where
#' each run came from, the failed games) and the first rows, each game's
#' moves as their count. `rbind()` stacks runs, for instance of two
#' policies or two configurations, with or without their moves or failures
#' kept (a column only some runs have is `NULL` or `NA` for the others);
#' each row keeps its run in the column `run`, and so does
#' `dplyr::bind_rows()`. Two runs that differ (in their policy or what it
#' reads, configuration, `max_moves` or other limit, or version of
#' plumtide) under one label would be summarised as one, so `rbind()`
#' gives the later one a label of its own, such as `"custom #2"`, with a
#' warning (`bind_rows()` refuses them). The same game of a run given
#' twice (`rbind(x, x)`) is refused; the parts of a run split apart stack
#' back into it. `summary()` gives, for each
#' run, where its games came from, the number of games, the quantiles and
#' mean of the score, the mean number of moves and of continues used, and
#' how many games reached each largest tile; failed games are counted
#' apart and left out of the figures. `plot()` draws, with base graphics,
#' the score distribution of each run (on a log scale when the scores span
#' more than a factor of 20), with its mean and number of games, beside the
#' share of its games that reached each largest tile. The runs take the
#' colours of the Okabe-Ito palette, which colour-blind readers tell apart,
#' in the order in which they were stacked; no two runs drawn together
#' share a colour.
#'
#' @param x,object Results of [simulate_games()], possibly several stacked
#'   with `rbind()`.
#' @param ... For `rbind()`, the results to stack; otherwise ignored.
#' @param deparse.level Ignored; there for `rbind()`.
#'
#' @return `print()` and `plot()`: `x`, invisibly. `rbind()`: a
#'   `plumtide_simulation` with the rows of all its arguments in order; the
#'   attributes `"seed"` and `"config"` are kept when all its runs have the
#'   same. `summary()`: an object of class `summary.plumtide_simulation`
#'   that prints as tables, a list of data frames: `runs` (a row per label,
#'   `failed` counting its failed games), `largest_tile` (a row per label
#'   and largest tile reached: `games` and their `share` of the label's
#'   finished games) and `provenance` (a row per run: `run` (its id),
#'   `label`, `policy`, master `seed`, `games`, `config` (the settings that
#'   differ from the defaults), `max_moves`, `on_error` and the `version`
#'   of plumtide).
#' @seealso [compare_runs()] to compare runs game by game.
#' @name summary.plumtide_simulation
#' @examples
#' cfg <- game_config(rows = 4, cols = 5)
#' both <- rbind(simulate_games(40, "random", cfg, seed = 1),
#'               simulate_games(40, "greedy", cfg, seed = 1))
#' summary(both)
#' plot(both)
NULL

# Which games failed: those with an error message recorded.
failed_games <- function(x) {
  if (is.null(x$error)) return(rep(FALSE, nrow(x)))
  !is.na(x$error)
}
# Runs in the order they first appear; a single run when there is no label.
run_labels <- function(x) {
  labels <- if ("label" %in% names(x)) as.character(x$label) else {
    rep("games", nrow(x))
  }
  labels[is.na(labels)] <- "NA"
  factor(labels, levels = unique(labels))
}

check_simulation <- function(x, arg, columns) {
  missing <- setdiff(columns, names(x))
  if (length(missing) > 0) {
    abort(sprintf("`%s` lacks the column%s %s of simulated games.", arg,
                  if (length(missing) > 1) "s" else "",
                  paste(missing, collapse = ", ")))
  }
  if (nrow(x) == 0) {
    abort(sprintf("`%s` holds no games.", arg))
  }
}

#' @rdname summary.plumtide_simulation
#' @param n For `print()`, the number of rows to show.
#' @export
print.plumtide_simulation <- function(x, n = 6, ...) {
  n <- check_count(n, "n", min = 0)
  games <- nrow(x)
  labels <- levels(run_labels(x))
  failed <- sum(failed_games(x))
  cat(sprintf("<plumtide simulation: %s in %s%s>\n",
              count_of(format_score(games), "game"),
              count_of(length(labels), "run"),
              if (failed > 0) sprintf(", %s failed", format_score(failed))
              else ""))
  provenance <- provenance(x)
  if (!is.null(provenance)) {
    # the runs of the rows shown, when only some are left
    provenance <- provenance[provenance$label %in% labels, , drop = FALSE]
    if (nrow(provenance) > 0) print_provenance(provenance)
  } else if (length(labels) > 0) {
    cat("Runs:", paste0("\"", labels, "\"", collapse = ", "), "\n\n")
  }
  rows <- seq_len(min(n, games))
  # the run of each row is in the table of runs above
  shown <- lapply(unclass(x)[setdiff(names(x), "run")], `[`, rows)
  if (!is.null(shown$game_moves)) {
    shown$game_moves <- vapply(shown$game_moves, function(m) {
      if (is.null(m)) "" else count_of(length(m), "move")
    }, character(1))
  }
  shown <- structure(shown, class = "data.frame",
                     row.names = c(NA_integer_, -length(rows)))
  if (nrow(shown) > 0) print(shown)
  if (games > nrow(shown)) {
    cat(sprintf("# %s more %s; as.data.frame(x) shows every row\n",
                format_score(games - nrow(shown)),
                if (games - nrow(shown) == 1) "row" else "rows"))
  }
  invisible(x)
}

# --- replaying a row ---------------------------------------------------------

# A row of a simulation kept with its moves, as a one-row table of best
# scores, which replay() and watch() take.
simulation_entry <- function(x, arg) {
  if (nrow(x) != 1 || !is.list(x$game_moves) ||
      is.null(x$game_moves[[1]])) {
    abort(sprintf(paste("`%s` must be a single row of simulate_games()",
                        "run with `keep_moves = TRUE`."), arg))
  }
  runs <- simulation_runs(x)
  config <- if (length(runs) == 1L) runs[[1]]$config else attr(x, "config")
  if (is.null(config)) {
    abort(sprintf("`%s` does not say which configuration its game had.",
                  arg))
  }
  entry <- data.frame(seed = x$seed, score = x$score, moves = x$moves)
  entry$config <- list(config)
  entry$history <- list(x$game_moves[[1]])
  entry
}
