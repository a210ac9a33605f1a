# The result of simulate_games(): a data frame of class
# `plumtide_simulation`, and its methods.

# The result of a run from the outcomes of its chunks: the columns of every
# game in order, the run's configuration and seed as attributes, and what
# the run was in the attribute "runs" (one entry per run, so that stacked
# runs keep theirs).
new_simulation <- function(seeds, outcomes, run, info) {
  column <- function(name) unlist(lapply(outcomes, `[[`, name),
                                  use.names = FALSE)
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

#' @rdname summary.plumtide_simulation
#' @export
rbind.plumtide_simulation <- function(..., deparse.level = 1) {
  parts <- Filter(function(part) !is.null(part), list(...))
  for (part in parts) {
    if (!inherits(part, "plumtide_simulation")) {
      abort(paste("rbind() stacks results of simulate_games(); give it",
                  "only those."))
    }
  }
  stacked <- stack_runs(parts)
  columns <- stacked_columns(parts)
  plain <- lapply(seq_along(parts), function(k) {
    part <- parts[[k]]
    part$label <- stacked$labels[[k]]
    for (name in setdiff(columns, names(part))) {
      part[[name]] <- missing_column(name, nrow(part))
    }
    part$run <- NULL
    structure(unclass(part)[setdiff(columns, "run")], class = "data.frame",
              row.names = c(NA_integer_, -nrow(part)))
  })
  out <- do.call(rbind, plain)
  rownames(out) <- NULL
  out$run <- new_run_column(unlist(stacked$index), stacked$runs)
  out <- out[columns]
  class(out) <- c("plumtide_simulation", "data.frame")
  check_games_once(out)
  set_shared_attributes(out)
}

# The columns of stacked runs: those of every part, in the order in which
# they first appear, the run after the label and the moves last.
stacked_columns <- function(parts) {
  columns <- unique(unlist(lapply(parts, names)))
  first <- setdiff(columns, c("run", "game_moves"))
  at <- match("label", first, nomatch = length(first))
  c(append(first, "run", after = at), intersect("game_moves", columns))
}

# A column a run lacks, when another has it: no moves kept (NULL), no error
# recorded (NA).
missing_column <- function(name, n) {
  if (name == "game_moves") return(vector("list", n))
  rep(NA, n)
}

# The runs of the parts, one entry per run, with each part's rows pointing
# into them (`index`) and the parts' labels (`labels`). Two different
# runs (another policy, configuration, limit or version of plumtide) under
# one label would be summarised as one, so the later one gets a label of
# its own ("p #2"), with a warning; only the rows of that run change.
# Runs of one policy on one configuration (with other seeds, say) share
# their label; parts of the same run are one run again.
stack_runs <- function(parts) {
  runs <- list()
  originals <- list()
  index <- labels <- vector("list", length(parts))
  renamed <- character(0)
  for (k in seq_along(parts)) {
    part <- parts[[k]]
    own <- simulation_runs(part, used = FALSE)
    rows <- row_runs(part, own)
    labels[[k]] <- as.character(part$label %||% rep(NA, nrow(part)))
    map <- rep(NA_integer_, length(own))
    for (j in sort(unique(rows[!is.na(rows)]))) {
      run <- own[[j]]
      seen <- match_runs(list(run), originals)
      if (!is.na(seen)) {
        map[j] <- seen
      } else {
        taken <- vapply(runs, `[[`, character(1), "label")
        clash <- Filter(function(other) {
          identical(other$label, run$label) && !same_experiment(other, run)
        }, runs)
        originals[[length(originals) + 1L]] <- run
        if (length(clash) > 0L) {
          old <- run$label
          run$label <- free_label(old, taken)
          renamed <- c(renamed, sprintf("\"%s\" to \"%s\"", old, run$label))
        }
        runs[[length(runs) + 1L]] <- run
        map[j] <- length(runs)
      }
      mine <- which(rows == j & labels[[k]] == own[[j]]$label)
      labels[[k]][mine] <- runs[[map[j]]]$label
    }
    index[[k]] <- map[rows]
  }
  if (length(renamed) > 0L) {
    warning(plumtide_warning(paste0(
      "Runs that differ (in their policy, configuration, limits or ",
      "version of plumtide) had the same label; relabelled ",
      paste(renamed, collapse = ", "), "."),
      class = "plumtide_label_warning"))
  }
  list(runs = runs, index = index, labels = labels)
}

# Whether two runs measure the same thing: one policy (with what it reads)
# on one configuration under the same limits, played by one version of
# plumtide.
same_experiment <- function(a, b) {
  identical(a$policy_id, b$policy_id) && identical(a$config, b$config) &&
    identical(a$version, b$version) &&
    all(vapply(run_limits, function(limit) {
      identical(as.numeric(a[[limit]] %||% Inf),
                as.numeric(b[[limit]] %||% Inf))
    }, logical(1)))
}

# Refuses stacked games that hold a game twice: the same game of one
# experiment from one master seed (the game seeds of a master seed do not
# depend on the number of games), as rbind(x, x) would give.
check_games_once <- function(x) {
  runs <- simulation_runs(x, used = FALSE)
  rows <- row_runs(x, runs)
  known <- !is.na(rows) & !is.na(x$game)
  if (!any(known) || length(runs) == 0L) return(invisible(x))
  keys <- vapply(runs, function(run) {
    value_fingerprint(run[c("label", "policy_id", "config", "version",
                            "seed", intersect(run_limits, names(run)))])
  }, character(1))
  group <- match(keys, unique(keys))[rows[known]]
  game <- as.double(x$game[known])
  twice <- which(duplicated(group * (max(game) + 1) + game))
  if (length(twice) > 0L) {
    row <- which(known)[twice[1]]
    run <- runs[[rows[row]]]
    abort(sprintf(paste(
      "The games stacked hold the same game twice: game %d of the run",
      "\"%s\" (seed %s) is there more than once. Stack each run once;",
      "the parts of a run split apart may be stacked again."),
      as.integer(x$game[row]), run$label, format(run$seed)),
      class = "plumtide_same_run_error")
  }
  invisible(x)
}

# `label` followed by the first " #k" not yet taken.
free_label <- function(label, taken) {
  k <- 2L
  while (paste0(label, " #", k) %in% taken) k <- k + 1L
  paste0(label, " #", k)
}

#' @rdname summary.plumtide_simulation
#' @export
summary.plumtide_simulation <- function(object, ...) {
  check_simulation(object, "object",
                   c("score", "moves", "largest_tile", "continues_used"))
  runs <- run_labels(object)
  failed <- failed_games(object)
  rows <- split(seq_len(nrow(object)), runs)
  stats <- lapply(rows, function(i) {
    lost <- sum(failed[i])
    i <- i[!failed[i]]
    score <- object$score[i]
    q <- if (length(i) > 0) {
      stats::quantile(score, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
    } else {
      rep(NA_real_, 5)
    }
    data.frame(games = length(i), score_min = q[1], score_q25 = q[2],
               score_median = q[3], score_mean = mean(score),
               score_q75 = q[4], score_max = q[5],
               mean_moves = mean(object$moves[i]),
               mean_continues_used = mean(object$continues_used[i]),
               failed = lost)
  })
  table_runs <- data.frame(label = levels(runs), do.call(rbind, stats),
                           stringsAsFactors = FALSE)
  rownames(table_runs) <- NULL
  finished <- !failed
  structure(list(runs = table_runs,
                 largest_tile = largest_tiles(object$largest_tile[finished],
                                              runs[finished]),
                 provenance = provenance(object)),
            class = "summary.plumtide_simulation")
}

# How many finished games of each run reached each largest tile, in long
# form: a row per label and tile reached by any run (runs in the order
# they were stacked, tiles from the smallest), with the `games` and their
# `share` of the run's finished games.
largest_tiles <- function(largest_tile, runs) {
  values <- sort(unique(as.integer(largest_tile)))
  labels <- levels(runs)
  counts <- table(factor(as.character(runs), levels = labels),
                  factor(largest_tile, levels = values))
  games <- as.vector(t(counts))
  totals <- rep(rowSums(counts), each = length(values))
  data.frame(label = rep(labels, each = length(values)),
             largest_tile = rep(values, times = length(labels)),
             games = as.integer(games),
             share = ifelse(totals > 0, games / totals, NA_real_),
             stringsAsFactors = FALSE)
}

# Which games failed: those with an error message recorded.
failed_games <- function(x) {
  if (is.null(x$error)) return(rep(FALSE, nrow(x)))
  !is.na(x$error)
}

# A row per run on where its games came from: its short id (as the column
# `run` shows it), label, policy, master seed, games, configuration (its
# settings that differ from the defaults), limits and the version of
# plumtide that played them; NULL when the result does not say.
provenance <- function(x) {
  runs <- simulation_runs(x)
  if (length(runs) == 0) return(NULL)
  field <- function(name, type, f = identity) {
    vapply(runs, function(run) f(run[[name]] %||% NA), type)
  }
  limit <- function(name) {
    vapply(runs, function(run) as.numeric(run[[name]] %||% Inf), double(1))
  }
  out <- data.frame(
    run = field("id", character(1)), label = field("label", character(1)),
    policy = field("policy", character(1)),
    seed = field("seed", integer(1), as.integer),
    games = field("games", integer(1), as.integer),
    config = field("config", character(1), function(config) {
      described <- describe_config(config)
      if (nzchar(described)) described else "default"
    }),
    max_moves = limit("max_moves"),
    stringsAsFactors = FALSE)
  if (any(vapply(runs, function(run) !is.null(run$move_seconds),
                 logical(1)))) {
    out$move_seconds <- limit("move_seconds")
  }
  out$on_error <- field("on_error", character(1))
  out$version <- field("version", character(1))
  out
}

#' @export
print.summary.plumtide_simulation <- function(x, ...) {
  runs <- x$runs
  whole <- function(v) format(round(v), big.mark = ",", scientific = FALSE)
  scores <- cbind(
    games = whole(runs$games),
    min = whole(runs$score_min), `25%` = whole(runs$score_q25),
    median = whole(runs$score_median), mean = whole(runs$score_mean),
    `75%` = whole(runs$score_q75), max = whole(runs$score_max))
  if (any(runs$failed > 0)) scores <- cbind(scores, failed = whole(runs$failed))
  rownames(scores) <- runs$label
  play <- cbind(
    moves = formatC(runs$mean_moves, format = "f", digits = 1),
    `continues used` = formatC(runs$mean_continues_used, format = "f",
                               digits = 2))
  rownames(play) <- runs$label
  long <- x$largest_tile
  values <- unique(long$largest_tile)
  tiles <- matrix(long$games, ncol = length(values), byrow = TRUE,
                  dimnames = list(unique(long$label), values))
  cat(sprintf("%s simulated games in %d run%s%s\n\n",
              whole(sum(runs$games)), nrow(runs),
              if (nrow(runs) == 1) "" else "s",
              if (sum(runs$failed) > 0) {
                sprintf(", and %s failed", whole(sum(runs$failed)))
              } else ""))
  print_provenance(x$provenance)
  cat("Score\n")
  print(scores, quote = FALSE, right = TRUE)
  cat("\nMean per game\n")
  print(play, quote = FALSE, right = TRUE)
  cat("\nLargest tile reached (games)\n")
  print(tiles)
  invisible(x)
}

# The runs' provenance as a table under the heading "Runs", if known (the
# number of games is left to the tables, as a part of a run may be shown).
print_provenance <- function(provenance) {
  if (is.null(provenance)) return(invisible())
  shown <- cbind(provenance$policy, format(provenance$seed, trim = TRUE),
                 provenance$config, provenance$version)
  colnames(shown) <- c("policy", "seed", "configuration", "plumtide")
  rownames(shown) <- provenance$label
  cat("Runs\n")
  print(shown, quote = FALSE, right = FALSE)
  cat("\n")
  invisible()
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
