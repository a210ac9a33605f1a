# Stacking results of simulate_games() with rbind(): the columns of every
# part, the runs of every part kept once (a run that differs from another
# under the same label relabelled), and the same game refused twice.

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
