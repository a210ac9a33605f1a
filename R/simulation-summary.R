# summary() of simulated games: per run the score's quantiles and mean,
# the moves and continues, the largest tiles reached and where the games
# came from (their provenance), and how the summary prints.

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
