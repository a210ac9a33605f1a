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
    label = rep(run$label, length(seeds))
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
            seed = info$seed, config = info$config, runs = list(info))
}

# What a policy is, to tell two runs with the same label apart: the name of
# a built-in policy, or a fingerprint of a function's code and of the
# values it encloses (its compiled form left out, which changes once R
# compiles it).
policy_id <- function(policy) {
  if (is.character(policy)) return(policy)
  text <- deparse(policy)
  env <- environment(policy)
  if (!identical(env, globalenv()) && !isNamespace(env) &&
      !identical(env, baseenv())) {
    for (name in sort(ls(env, all.names = TRUE))) {
      value <- get(name, envir = env)
      text <- c(text, name, if (is.function(value)) deparse(value) else
        paste(serialize(value, NULL), collapse = ""))
    }
  }
  file <- tempfile()
  on.exit(unlink(file))
  writeLines(text, file)
  unname(tools::md5sum(file))
}

#' Print, stack, summarise and plot simulated games
#'
#' The results of [simulate_games()] are data frames with methods of their
#' own. `print()` shows a header (the number of games and of runs, where
#' each run came from, the failed games) and the first rows, each game's
#' moves as their count. `rbind()` stacks runs, for instance of two
#' policies or two configurations, with or without their moves or failures
#' kept (a column only some runs have is `NULL` or `NA` for the others);
#' their `label` column keeps them apart, and each run keeps its
#' configuration and seed in the attribute `"runs"`. Two different runs
#' (another policy or configuration) under one label would be summarised as
#' one, so `rbind()` gives the later one a label of its own, such as
#' `"custom #2"`, and says so with a warning. `summary()` gives, for each
#' run, where its games came from, the number of games, the quantiles and
#' mean of the score, the mean number of moves and of continues used, and
#' how many games reached each largest tile; failed games are counted
#' apart and left out of the figures. `plot()` draws, with base graphics,
#' the score distribution of each run (on a log scale when the scores span
#' more than a factor of 20), with its mean and number of games, beside the
#' share of its games that reached each largest tile. A run keeps its
#' colour (chosen from its label) whatever other runs are drawn with it.
#'
#' @param x,object Results of [simulate_games()], possibly several stacked
#'   with `rbind()`.
#' @param ... For `rbind()`, the results to stack; otherwise ignored.
#' @param deparse.level Ignored; there for `rbind()`.
#'
#' @return `print()` and `plot()`: `x`, invisibly. `rbind()`: a
#'   `plumtide_simulation` with the rows of all its arguments in order; the
#'   attributes `"seed"` and `"config"` are kept only when every argument
#'   has the same. `summary()`: an object of class
#'   `summary.plumtide_simulation`, a list of `runs` (a data frame with one
#'   row per label, `failed` counting its failed games), `largest_tile` (a
#'   table of games by label and largest tile) and `provenance` (a row per
#'   run: label, policy, master seed, games, configuration and the version
#'   of plumtide), which prints as tables.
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
  runs <- distinct_runs(parts)
  parts <- relabel_parts(parts, runs$renamed)
  columns <- stacked_columns(parts)
  plain <- lapply(parts, function(part) {
    for (name in setdiff(columns, names(part))) {
      part[[name]] <- missing_column(name, nrow(part))
    }
    structure(unclass(part)[columns], class = "data.frame",
              row.names = c(NA_integer_, -nrow(part)))
  })
  out <- do.call(rbind, plain)
  rownames(out) <- NULL
  for (name in c("seed", "config")) {
    values <- lapply(parts, attr, name)
    if (all(vapply(values, identical, logical(1), values[[1]]))) {
      attr(out, name) <- values[[1]]
    }
  }
  attr(out, "runs") <- runs$runs
  class(out) <- c("plumtide_simulation", "data.frame")
  out
}

# The columns of stacked runs: those of every part, in the order in which
# they first appear, the moves last.
stacked_columns <- function(parts) {
  columns <- unique(unlist(lapply(parts, names)))
  c(setdiff(columns, "game_moves"), intersect("game_moves", columns))
}

# A column a run lacks, when another has it: no moves kept (NULL), no error
# recorded (NA).
missing_column <- function(name, n) {
  if (name == "game_moves") return(vector("list", n))
  rep(NA, n)
}

# The runs of the parts, one entry per run. Two different runs (another
# policy or configuration) under the same label would be summarised as one,
# so the later one gets a label of its own ("p #2"), with a warning. Runs
# of one policy on one configuration (with other seeds, say) share their
# label; the same run given twice is listed once.
distinct_runs <- function(parts) {
  runs <- list()
  renamed <- vector("list", length(parts))
  for (i in seq_along(parts)) {
    renamed[[i]] <- character(0)
    for (run in attr(parts[[i]], "runs")) {
      labels <- vapply(runs, `[[`, character(1), "label")
      same <- which(labels == run$label)
      if (length(same) > 0L && !same_experiment(runs[[same[1]]], run)) {
        old <- run$label
        run$label <- free_label(old, labels)
        renamed[[i]][[old]] <- run$label
      }
      seen <- vapply(runs, identical, logical(1), run)
      if (!any(seen)) runs[[length(runs) + 1L]] <- run
    }
  }
  if (length(unlist(renamed)) > 0L) {
    changes <- unlist(lapply(renamed, function(r) {
      sprintf("\"%s\" to \"%s\"", names(r), r)
    }))
    warning(plumtide_warning(paste0(
      "Runs of different policies or configurations had the same label; ",
      "relabelled ", paste(changes, collapse = ", "), ".")))
  }
  list(runs = runs, renamed = renamed)
}

# Whether two runs measure the same thing: one policy on one configuration.
same_experiment <- function(a, b) {
  identical(a$policy_id, b$policy_id) && identical(a$config, b$config)
}

# `label` followed by the first " #k" not yet taken.
free_label <- function(label, taken) {
  k <- 2L
  while (paste0(label, " #", k) %in% taken) k <- k + 1L
  paste0(label, " #", k)
}

# The parts with their labels changed as `renamed` says.
relabel_parts <- function(parts, renamed) {
  for (i in seq_along(parts)) {
    for (old in names(renamed[[i]])) {
      rows <- parts[[i]]$label == old
      parts[[i]]$label[rows] <- renamed[[i]][[old]]
    }
  }
  parts
}

# A warning of this package: class `plumtide_warning`.
plumtide_warning <- function(message) {
  structure(class = c("plumtide_warning", "warning", "condition"),
            list(message = message, call = NULL))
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
  tiles <- table(label = runs[finished],
                 largest_tile = factor(object$largest_tile[finished],
                                       levels = sort(unique(
                                         object$largest_tile[finished]))))
  structure(list(runs = table_runs, largest_tile = tiles,
                 provenance = provenance(object)),
            class = "summary.plumtide_simulation")
}

# Which games failed: those with an error message recorded.
failed_games <- function(x) {
  if (is.null(x$error)) return(rep(FALSE, nrow(x)))
  !is.na(x$error)
}

# One line per run on where its games came from: the policy, the master
# seed, the games, the configuration and the package version; NULL when
# the result does not say.
provenance <- function(x) {
  runs <- attr(x, "runs")
  if (length(runs) == 0) return(NULL)
  field <- function(name, f = identity) {
    vapply(runs, function(run) f(run[[name]]), character(1))
  }
  data.frame(
    label = field("label"), policy = field("policy"),
    seed = field("seed", format), games = field("games", format_score),
    config = field("config", function(config) {
      described <- describe_config(config)
      if (nzchar(described)) described else "default"
    }),
    version = field("version"),
    stringsAsFactors = FALSE)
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
  tiles <- unclass(x$largest_tile)
  names(dimnames(tiles)) <- NULL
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

# The runs' provenance as a table under the heading "Runs", if known.
print_provenance <- function(provenance) {
  if (is.null(provenance)) return(invisible())
  shown <- as.matrix(provenance[c("policy", "seed", "games", "config",
                                  "version")])
  colnames(shown) <- c("policy", "seed", "games", "configuration",
                       "plumtide")
  rownames(shown) <- provenance$label
  cat("Runs\n")
  print(shown, quote = FALSE, right = FALSE)
  cat("\n")
  invisible()
}

#' @rdname summary.plumtide_simulation
#' @export
plot.plumtide_simulation <- function(x, ...) {
  check_simulation(x, "x", c("score", "largest_tile"))
  finished <- !failed_games(x)
  if (!any(finished)) abort("`x` holds no finished games.")
  runs <- droplevels(run_labels(x)[finished])
  colours <- label_colours(levels(runs))
  old <- graphics::par(c("mfrow", "mar", "las"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(1, 2), las = 1)
  plot_scores(x$score[finished], runs, colours)
  plot_largest_tiles(x$largest_tile[finished], runs, colours)
  invisible(x)
}

# One horizontal box per run, the runs from top to bottom in the order they
# were stacked, each with its mean (a diamond) and its number of games.
plot_scores <- function(score, runs, colours) {
  log_scale <- length(score) > 0 && all(score > 0) &&
    max(score) / min(score) > 20
  labels <- sprintf("%s\n%s", short_labels(levels(runs)),
                    games_count(as.vector(table(runs))))
  graphics::par(mar = c(4.5, label_margin(labels), 3, 1))
  at <- rev(seq_len(nlevels(runs)))
  graphics::boxplot(score ~ runs, at = at, horizontal = TRUE,
                    log = if (log_scale) "x" else "",
                    col = colours, xlab = "", ylab = "",
                    main = "Score", xaxt = "n", yaxt = "n", outcex = 0.5)
  graphics::points(tapply(score, runs, mean), at, pch = 23, bg = "white",
                   cex = 1.2)
  score_axis(log_scale)
  graphics::axis(2, at = at, labels = labels, tick = FALSE, cex.axis = 0.8)
  graphics::title(xlab = if (log_scale) {
    "score (log scale); diamonds: means"
  } else {
    "score; diamonds: means"
  })
}

# The score axis with a label at every tick, in a short form (2k, 1.5M) so
# that none is left out for lack of room.
score_axis <- function(log_scale) {
  ticks <- graphics::axTicks(1)
  labels <- short_number(ticks)
  for (i in seq_along(ticks)) {
    graphics::axis(1, at = ticks[i], labels = labels[i])
  }
}

# 950, 1k, 2.5k, 1M: a number in a few characters.
short_number <- function(x) {
  units <- c(1, 1e3, 1e6, 1e9)
  vapply(x, function(v) {
    unit <- max(which(abs(v) >= units), 1L)
    value <- signif(v / units[unit], 3)
    paste0(format(value, big.mark = ",", scientific = FALSE, trim = TRUE),
           c("", "k", "M", "G")[unit])
  }, character(1))
}

# For each run, the share of its games whose largest tile was each value.
plot_largest_tiles <- function(largest_tile, runs, colours) {
  tiles <- factor(largest_tile, levels = sort(unique(largest_tile)))
  share <- 100 * prop.table(table(runs, tiles), 1)
  share[is.nan(share)] <- 0
  # Room above the bars for the legend, a line per run.
  headroom <- if (nlevels(runs) > 1) 1.15 + 0.09 * nlevels(runs) else 1.05
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  graphics::barplot(share, beside = TRUE, col = colours, border = NA,
                    names.arg = levels(tiles), las = 2,
                    ylim = c(0, max(share, 1) * headroom),
                    main = "Largest tile reached", ylab = "% of games",
                    xlab = "",
                    legend.text = if (nlevels(runs) > 1) {
                      short_labels(levels(runs), 30)
                    },
                    args.legend = list(x = "topleft", bty = "n",
                                       cex = 0.8))
}

# "1 game", "1,000 games", for each of `n`.
games_count <- function(n) {
  paste(format(n, big.mark = ",", scientific = FALSE, trim = TRUE),
        ifelse(n == 1, "game", "games"))
}

# A colour per label that depends on the label alone, so that a run keeps
# its colour whatever other runs are drawn with it; two labels that would
# share one take the next free colour instead.
label_colours <- function(labels) {
  palette <- grDevices::hcl.colors(12, "Dark 3")[
    c(1, 7, 4, 10, 2, 8, 5, 11, 3, 9, 6, 12)]
  taken <- integer(0)
  for (label in labels) {
    codes <- utf8ToInt(enc2utf8(label))
    slot <- sum(codes * seq_along(codes)) %% 12L + 1L
    while (slot %in% taken && length(taken) < 12L) {
      slot <- slot %% 12L + 1L
    }
    taken <- c(taken, slot)
  }
  palette[taken]
}

# Labels cut to `width` characters, so that a long one does not squeeze the
# panel; those cut end in "...".
short_labels <- function(labels, width = 24) {
  ifelse(nchar(labels) > width,
         paste0(substr(labels, 1, width - 3), "..."), labels)
}

# Lines of margin for the labels of the score axis, at most a third of the
# figure's width.
label_margin <- function(labels) {
  widest <- max(nchar(unlist(strsplit(labels, "\n", fixed = TRUE))))
  room <- graphics::par("fin")[1] / graphics::par("csi") / 3
  min(max(2, 0.8 * 0.5 * widest + 1.5), room)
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
    print_provenance(provenance)
  } else {
    cat("Runs:", paste0("\"", labels, "\"", collapse = ", "), "\n\n")
  }
  rows <- seq_len(min(n, games))
  shown <- lapply(unclass(x)[names(x)], `[`, rows)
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

# --- paired comparison -------------------------------------------------------

#' Compare runs played on the same games
#'
#' Game seeds are drawn from the master seed alone, so two runs with the
#' same `seed`, number of games and configuration play the very same games
#' (the same tiles in the same order), whatever their policies. Their
#' difference is then best measured game by game: `compare_runs()` pairs
#' the games and gives, for each pair of runs, the mean and median of the
#' paired differences with 95% confidence intervals, and the share of the
#' games each run won, for the score and for the largest tile (in
#' doublings: 1 means one run's largest tile was twice the other's).
#'
#' The interval of the mean is Student's t interval of the paired
#' differences; that of the median is the distribution-free interval from
#' the order statistics of the differences (it needs at least six games).
#' Games that failed in either run (see `on_error` in [simulate_games()])
#' are left out of the pairs.
#'
#' @param x Results of [simulate_games()]: two or more runs stacked with
#'   [rbind()], or a single run to compare with `y`.
#' @param y Another run, or `NULL` when `x` holds the runs to compare.
#' @param level The confidence level of the intervals.
#'
#' @return A data frame of class `plumtide_comparison`, one row per pair of
#'   runs and measure, with the columns `run`, `other` (their labels),
#'   `measure` (`"score"` or `"largest_tile"`), `games` (the pairs),
#'   `mean_diff`, `mean_low`, `mean_high`, `median_diff`, `median_low`,
#'   `median_high` (differences are `run` minus `other`), `run_won`,
#'   `other_won` and `tied` (shares of the games). The paired differences
#'   are kept in the attribute `"differences"`; `plot()` draws them.
#'   Runs that did not play the same games are refused, saying why.
#' @export
#' @examples
#' cfg <- game_config(rows = 4, cols = 4)
#' random <- simulate_games(40, "random", cfg, seed = 1)
#' greedy <- simulate_games(40, "greedy", cfg, seed = 1)
#' compare_runs(greedy, random)
#' plot(compare_runs(greedy, random))
compare_runs <- function(x, y = NULL, level = 0.95) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1) {
    abort("`level` must be a single number between 0 and 1.")
  }
  check_simulation(x, "x", c("seed", "score", "largest_tile", "label"))
  if (!is.null(y)) {
    check_simulation(y, "y", c("seed", "score", "largest_tile", "label"))
    x <- suppressWarnings(rbind(x, y))
  }
  games <- split_runs(x)
  if (length(games) < 2) {
    abort("`x` holds a single run; give two runs to compare.")
  }
  pairs <- utils::combn(length(games), 2, simplify = FALSE)
  unpaired <- Filter(function(p) !same_games(games[[p[1]]], games[[p[2]]]),
                     pairs)
  if (length(unpaired) > 0 && (length(unpaired) == length(pairs) ||
                               !is.null(y))) {
    p <- unpaired[[1]]
    abort(sprintf(paste(
      "The runs \"%s\" and \"%s\" did not play the same games: %s. Give",
      "them the same `seed`, `n` and `config` to compare them."),
      names(games)[p[1]], names(games)[p[2]],
      why_not_paired(games[[p[1]]], games[[p[2]]])),
      class = "plumtide_unpaired_error")
  }
  pairs <- setdiff(pairs, unpaired)
  rows <- list()
  differences <- list()
  for (p in pairs) {
    a <- games[[p[1]]]
    b <- games[[p[2]]]
    both <- !a$failed & !b$failed
    for (measure in c("score", "largest_tile")) {
      d <- paired_values(a, measure)[both] - paired_values(b, measure)[both]
      rows[[length(rows) + 1L]] <- paired_row(d, level)
      rows[[length(rows)]] <- cbind(
        data.frame(run = names(games)[p[1]], other = names(games)[p[2]],
                   measure = measure, stringsAsFactors = FALSE),
        rows[[length(rows)]])
      differences[[length(differences) + 1L]] <- d
    }
  }
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  structure(out, class = c("plumtide_comparison", "data.frame"),
            differences = differences, level = level)
}

# The games of each run by label: their seeds, configuration, scores,
# largest tiles and whether they failed.
split_runs <- function(x) {
  runs <- run_labels(x)
  failed <- failed_games(x)
  info <- attr(x, "runs")
  lapply(split(seq_len(nrow(x)), runs), function(i) {
    label <- as.character(runs[i[1]])
    run <- Filter(function(r) identical(r$label, label), info)
    list(seed = x$seed[i], score = x$score[i],
         largest_tile = x$largest_tile[i], failed = failed[i],
         config = if (length(run) > 0) run[[1]]$config else attr(x, "config"))
  })
}

# Whether two runs played the same games: the same seeds in the same order
# on the same configuration.
same_games <- function(a, b) {
  identical(a$seed, b$seed) && identical(a$config, b$config)
}

# What keeps two runs from being paired, in words.
why_not_paired <- function(a, b) {
  if (length(a$seed) != length(b$seed)) {
    return(sprintf("one has %s, the other %s",
                   count_of(length(a$seed), "game"),
                   count_of(length(b$seed), "game")))
  }
  if (!identical(a$seed, b$seed)) return("their game seeds differ")
  "their configurations differ"
}

# A measure of a run, as compared: the score, or the largest tile in
# doublings.
paired_values <- function(run, measure) {
  if (measure == "score") run$score else log2(run$largest_tile)
}

# The mean and median of paired differences `d` with their intervals, and
# the shares of games won by each side.
paired_row <- function(d, level) {
  n <- length(d)
  mean_ci <- if (n > 1) {
    half <- stats::qt(1 - (1 - level) / 2, n - 1) * stats::sd(d) / sqrt(n)
    mean(d) + c(-half, half)
  } else {
    c(NA_real_, NA_real_)
  }
  data.frame(games = n, mean_diff = if (n > 0) mean(d) else NA_real_,
             mean_low = mean_ci[1], mean_high = mean_ci[2],
             median_diff = if (n > 0) stats::median(d) else NA_real_,
             median_low = median_ci(d, level)[1],
             median_high = median_ci(d, level)[2],
             run_won = mean(d > 0), other_won = mean(d < 0),
             tied = mean(d == 0))
}

# The distribution-free interval of the median: the k-th smallest and k-th
# largest differences, with k the binomial quantile that makes the chance
# of fewer than k differences below the median less than the tail, so the
# interval covers the median with at least the level asked for; NA when
# there are too few games for that.
median_ci <- function(d, level) {
  n <- length(d)
  k <- stats::qbinom((1 - level) / 2, n, 0.5)
  if (n == 0 || k < 1) return(c(NA_real_, NA_real_))
  sorted <- sort(d)
  c(sorted[k], sorted[n - k + 1])
}

#' @export
print.plumtide_comparison <- function(x, ...) {
  level <- attr(x, "level")
  cat(sprintf(paste0("Paired comparison of runs on the same games ",
                     "(%g%% intervals; differences are run minus other)\n"),
              100 * level))
  for (measure in c("score", "largest_tile")) {
    rows <- x[x$measure == measure, , drop = FALSE]
    if (nrow(rows) == 0) next
    digits <- if (measure == "score") 0 else 2
    number <- function(v) {
      ifelse(is.na(v), "NA", formatC(v, format = "f", digits = digits,
                                     big.mark = ","))
    }
    interval <- function(low, high) {
      sprintf("[%s, %s]", number(low), number(high))
    }
    percent <- function(v) sprintf("%.0f%%", 100 * v)
    shown <- data.frame(
      run = rows$run, other = rows$other, games = rows$games,
      mean = number(rows$mean_diff),
      ci = interval(rows$mean_low, rows$mean_high),
      median = number(rows$median_diff),
      ci = interval(rows$median_low, rows$median_high),
      `run won` = percent(rows$run_won),
      `other won` = percent(rows$other_won), tied = percent(rows$tied),
      check.names = FALSE, stringsAsFactors = FALSE)
    cat(if (measure == "score") "\nScore\n" else
      "\nLargest tile (in doublings)\n")
    print(shown, row.names = FALSE, right = TRUE)
  }
  invisible(x)
}

#' @rdname compare_runs
#' @param ... Ignored.
#' @export
plot.plumtide_comparison <- function(x, ...) {
  keep <- x$measure == "score"
  differences <- attr(x, "differences")[keep]
  rows <- x[keep, , drop = FALSE]
  labels <- short_labels(sprintf("%s - %s", rows$run, rows$other), 36)
  labels <- sprintf("%s\n%s", labels, games_count(rows$games))
  old <- graphics::par(c("mar", "las"))
  on.exit(graphics::par(old))
  graphics::par(las = 1, mar = c(4.5, label_margin(labels), 3, 1))
  at <- rev(seq_along(differences))
  graphics::boxplot(differences, at = at, horizontal = TRUE,
                    col = "grey90", xaxt = "n", yaxt = "n", outcex = 0.5,
                    main = "Paired score differences",
                    ylim = range(unlist(differences), rows$mean_low,
                                 rows$mean_high, 0, na.rm = TRUE))
  graphics::abline(v = 0, lty = 2, col = "grey40")
  graphics::segments(rows$mean_low, at, rows$mean_high, at, lwd = 3,
                     col = "#B2182B")
  graphics::points(rows$mean_diff, at, pch = 23, bg = "white", cex = 1.2)
  score_axis(FALSE)
  graphics::axis(2, at = at, labels = labels, tick = FALSE, cex.axis = 0.8)
  graphics::title(xlab = sprintf(
    "score difference per game; diamond: mean, bar: its %g%% interval",
    100 * attr(x, "level")))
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
  label <- as.character(x$label)
  runs <- Filter(function(run) identical(run$label, label),
                 attr(x, "runs"))
  config <- if (length(runs) > 0) runs[[1]]$config else attr(x, "config")
  if (is.null(config)) {
    abort(sprintf("`%s` does not say which configuration its game had.",
                  arg))
  }
  entry <- data.frame(seed = x$seed, score = x$score, moves = x$moves)
  entry$config <- list(config)
  entry$history <- list(x$game_moves[[1]])
  entry
}
