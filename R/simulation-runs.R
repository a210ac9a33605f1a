# The column `run` of simulated games: the run each game came from. It
# holds a number per game that points into the list of runs it keeps (its
# attribute "runs", an entry per run as run_info() makes it), so that a
# game's provenance stays with its row however rows are subset, reordered
# or stacked: by base R (`[`, subset(), rbind()) or by dplyr, whose
# verbs go through vctrs, which combines the lists of two columns (see the
# vctrs methods below).

# A run column: `index` into `runs` for each game.
new_run_column <- function(index, runs) {
  structure(as.integer(index), runs = runs, class = "plumtide_run")
}

# The runs of simulated games: those some row comes from (`used`), in the
# order they were stacked, or every run the column keeps. A result of an
# earlier version, without the column, keeps them in its attribute
# "runs"; a table whose column was dropped has none.
simulation_runs <- function(x, used = TRUE) {
  column <- x[["run"]]
  if (!inherits(column, "plumtide_run")) return(attr(x, "runs"))
  runs <- attr(column, "runs")
  if (!used) return(runs)
  index <- sort(unique(unclass(column)))
  runs[index[!is.na(index)]]
}

# For each row, its entry in the list of runs of the result (NA when not
# known); `runs` the list, as simulation_runs(x, used = FALSE) gives it.
row_runs <- function(x, runs = simulation_runs(x, used = FALSE)) {
  column <- x[["run"]]
  if (inherits(column, "plumtide_run")) {
    return(as.integer(unclass(column)))
  }
  # A result without the column: its rows by their labels.
  labels <- vapply(runs, `[[`, character(1), "label")
  match(as.character(x$label %||% rep(NA, nrow(x))), labels)
}

# The positions in `to` of the runs in `from`, NA for those not there.
match_runs <- function(from, to) {
  vapply(from, function(run) {
    at <- which(vapply(to, identical, logical(1), run))
    if (length(at) == 0L) NA_integer_ else at[1L]
  }, integer(1))
}

# The runs of `a` followed by those of `b` that are not in `a`.
union_runs <- function(a, b) {
  c(a, b[is.na(match_runs(b, a))])
}

# The attributes "seed" and "config" of simulated games: the master seed
# and the configuration of its runs when they all have the same, else none.
set_shared_attributes <- function(x) {
  runs <- simulation_runs(x)
  for (name in c("seed", "config")) {
    values <- lapply(runs, `[[`, name)
    shared <- length(values) > 0L &&
      all(vapply(values, identical, logical(1), values[[1L]]))
    attr(x, name) <- if (shared) values[[1L]]
  }
  x
}

#' @export
`[.plumtide_run` <- function(x, i) {
  new_run_column(unclass(x)[i], attr(x, "runs"))
}

#' @export
`[[.plumtide_run` <- function(x, i) {
  new_run_column(unclass(x)[[i]], attr(x, "runs"))
}

#' @export
`[<-.plumtide_run` <- function(x, i, value) {
  runs <- attr(x, "runs")
  index <- as.integer(unclass(x))
  if (inherits(value, "plumtide_run")) {
    merged <- union_runs(runs, attr(value, "runs"))
    index[i] <- match_runs(attr(value, "runs"), merged)[unclass(value)]
    return(new_run_column(index, merged))
  }
  if (!all(is.na(value))) {
    abort("The column `run` takes only runs of simulated games, or NA.")
  }
  index[i] <- NA_integer_
  new_run_column(index, runs)
}

#' @export
c.plumtide_run <- function(...) {
  parts <- list(...)
  runs <- Reduce(union_runs, lapply(parts, attr, "runs"), list())
  new_run_column(unlist(lapply(parts, function(part) {
    match_runs(attr(part, "runs"), runs)[unclass(part)]
  })), runs)
}

#' @export
rep.plumtide_run <- function(x, ...) {
  new_run_column(rep(as.integer(unclass(x)), ...), attr(x, "runs"))
}

#' @export
format.plumtide_run <- function(x, ...) {
  ids <- vapply(attr(x, "runs"), function(run) {
    run$id %||% NA_character_
  }, character(1))
  out <- ids[unclass(x)]
  out[is.na(out)] <- "NA"
  out
}

#' @export
as.character.plumtide_run <- function(x, ...) {
  format(x)
}

#' @export
print.plumtide_run <- function(x, ...) {
  cat(sprintf("<runs of simulated games: %s>\n",
              count_of(length(x), "game")))
  if (length(x) > 0L) print(format(x), quote = FALSE)
  invisible(x)
}

#' @export
as.data.frame.plumtide_run <- function(x, ...) {
  as.data.frame.vector(x, ...)
}

# --- vctrs and dplyr -------------------------------------------------------
# Registered when those packages are loaded, so that dplyr's verbs keep
# every run's provenance: bind_rows() of two results combines their lists
# of runs, and the attributes "seed" and "config" follow the rows kept.

#' @exportS3Method vctrs::vec_proxy
vec_proxy.plumtide_run <- function(x, ...) {
  as.integer(unclass(x))
}

#' @exportS3Method vctrs::vec_restore
vec_restore.plumtide_run <- function(x, to, ...) {
  new_run_column(x, attr(to, "runs"))
}

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.plumtide_run.plumtide_run <- function(x, y, ...) {
  a <- attr(x, "runs")
  b <- attr(y, "runs")
  refuse_label_clash(a, b[is.na(match_runs(b, a))])
  new_run_column(integer(0), union_runs(a, b))
}

#' @exportS3Method vctrs::vec_cast
vec_cast.plumtide_run.plumtide_run <- function(x, to, ...) {
  runs <- attr(to, "runs")
  index <- match_runs(attr(x, "runs"), runs)[unclass(x)]
  new_run_column(index, runs)
}

#' @exportS3Method vctrs::vec_ptype_abbr
vec_ptype_abbr.plumtide_run <- function(x, ...) {
  "run"
}

#' @exportS3Method dplyr::dplyr_reconstruct
dplyr_reconstruct.plumtide_simulation <- function(data, template) {
  set_shared_attributes(NextMethod())
}

# Refuses, for bind_rows(), runs of `b` that share a label with a different
# run of `a`: they would be summarised as one, and only rbind() can give
# one of them a label of its own.
refuse_label_clash <- function(a, b) {
  for (run in b) {
    clash <- Filter(function(other) {
      identical(other$label, run$label) && !same_experiment(other, run)
    }, a)
    if (length(clash) > 0L) {
      abort(sprintf(paste(
        "Two different runs (another policy, configuration or limit) are",
        "labelled \"%s\". Stack them with rbind(), which gives the later",
        "one a label of its own, or give them labels of their own."),
        run$label), class = "plumtide_label_error")
    }
  }
  invisible()
}
