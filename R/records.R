#' The record of a game
#'
#' A record holds what fixes a game, its configuration, its seed and its
#' moves, and as a check its final score and number of moves. It is what
#' [save_game()] writes, what [replay()] and [watch()] accept, and it
#' survives [dput()].
#'
#' @param game A game state, as from [new_game()] and [drop_tile()].
#'
#' @return A list of class `plumtide_record` with the elements `config`,
#'   `seed`, `moves` (as [game_moves()] returns them), `animated` (whether
#'   the last drop was played with `animate = TRUE`, so that replaying it
#'   rebuilds its frames too), `score` and `move_count` (the drops made).
#' @seealso [replay()], [save_game()], [watch()].
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3))
#' record <- game_record(game)
#' record
#' identical(replay(record), game)
game_record <- function(game) {
  check_game(game)
  seed <- attr(game, "seed", exact = TRUE)
  if (is.null(seed)) {
    abort("`game` carries no seed; games started with new_game() do.")
  }
  fields <- list(
    config = game$config,
    seed = seed,
    moves = game_moves(game),
    animated = length(game$animation$frames) > 0,
    score = game$score,
    move_count = game$moves,
    assists = attr(game, "assists", exact = TRUE)
  )
  reword_record_error(new_record(fields), function(problem) {
    abort(paste("`game` cannot be recorded:", problem))
  })
}

#' @export
format.plumtide_record <- function(x, ...) {
  config <- x$config
  moves <- x$moves
  shown <- if (length(moves) > 30) {
    paste(c(moves[1:30], "..."), collapse = " ")
  } else if (length(moves) == 0) "none" else paste(moves, collapse = " ")
  c("plumtide game record",
    sprintf("Seed %d, %d x %d board, score %s after %s and %s",
            x$seed, config$rows, config$cols, format_score(x$score),
            count_of(x$move_count, "move"),
            count_of(sum(moves == 0L), "continue")),
    paste0("Moves (0 = continue): ", shown))
}

#' @export
print.plumtide_record <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' Save and load a game
#'
#' `save_game()` writes a game to a small JSON file that people can read:
#' the configuration, the seed and the moves, and as a check the final
#' score and number of moves. `load_game()` reads such a file and rebuilds
#' the game by replaying its moves.
#'
#' The file is written to a temporary file in the same folder, read back
#' and checked, flushed to the disk, then renamed over `path` (and the
#' folder flushed too), so a crash, a power loss or a full disk never
#' leaves a half-written file and an existing file survives a failed write.
#' Numbers are written so that they come back bit for bit. Loading reads
#' the whole file, to its end, as data only (nothing in it is evaluated)
#' and refuses, with a
#' message naming the file and the problem, a file that is not JSON, not a
#' plumtide game or from a newer version of plumtide, lacks a field or has
#' one of the wrong type, an invalid configuration or seed, a move that
#' cannot be played, or a check that does not match the replay. Every
#' refusal is an error of class `plumtide_file_error` with the fields
#' `path`, `action` ("Cannot load") and `problem`; failures of the system
#' (permission denied, not a folder, file name too long, disk full) are
#' told in its words.
#'
#' A symbolic link is written through: its target is replaced, the link
#' stays. Temporary files that a killed R session left behind are removed
#' by the next write to their folder once they are a day old. A game that
#' used hints or undos (see [hint()] and [undo()]) keeps their counts in an
#' `"assists"` field; files without one load as before.
#'
#' @section Limits:
#' So that no file, however made, can ask for a huge board or minutes of
#' work, files are refused beyond these limits, the setting and the limit
#' named: 50 rows, 50 columns and 100 upcoming tiles (as [game_config()]
#' allows), 312,500 moves in a game file, and in any file 16 MiB, 725,000
#' JSON values and 16 levels of nesting (brackets inside strings do not
#' count). A game also ends after 312,500 moves, drops and continues
#' together (see [drop_tile()]), so every game, played to its end, can be
#' saved, loaded and join the best scores; the article "Developing
#' plumtide" on the package's website says why the limit is there.
#' `save_game()` refuses what `load_game()` would refuse, with the same
#' reason, before writing anything.
#'
#' Only regular files are read or replaced: a named pipe, a device or a
#' socket is refused by name. Text taken from a file (a setting's value,
#' a field's name) is shown cleaned: control characters, terminal escape
#' sequences and characters that reorder text are removed, and long text
#' is cut short with an ellipsis.
#'
#' @section The data folder:
#' [play()] and the app keep the game in progress, in this format, in the
#' data folder: [data_folder()] lists every file it may hold and how to
#' clear them.
#'
#' @param game A game state (or a record from [game_record()]).
#' @param path The file to write or read.
#'
#' @return `save_game()`: `path`, invisibly. `load_game()`: the game,
#'   `identical()` to the one saved.
#' @seealso [play()], which saves the game after every move.
#' @export
#' @examples
#' game <- replay(game_config(), seed = 42, moves = c(4, 4, 3, 5))
#' path <- tempfile(fileext = ".json")
#' save_game(game, path)
#' cat(readLines(path), sep = "\n")
#' identical(load_game(path), game)
#' unlink(path)
save_game <- function(game, path) {
  path <- check_path(path)
  record <- saveable_record(game)
  write_record(record, path, "Cannot save to")
  invisible(path)
}

#' @rdname save_game
#' @export
load_game <- function(path) {
  path <- check_path(path)
  record <- read_record_file(path)
  reword_record_error(rebuild(record), function(problem) {
    file_error(path, "Cannot load", problem)
  })
}

# --- records -----------------------------------------------------------------

# Refuses a record: a `plumtide_record_error` whose `problem` says what is
# wrong; callers reword it to say where the record came from.
# The problem is cleaned for showing, as it may quote the file.
record_error <- function(problem) {
  problem <- clean_text(problem, 500L)
  abort(problem, problem = problem, class = "plumtide_record_error")
}

# Evaluates `expr`; a record error in it is handed to `reword(problem)`,
# which raises the error the caller's user should see.
reword_record_error <- function(expr, reword) {
  tryCatch(expr, plumtide_record_error = function(e) reword(e$problem))
}

# A record from its fields, each checked and converted to its one type, so
# that records read from files compare identical() to those made from
# games.
new_record <- function(fields) {
  field_missing(fields, c("config", "seed", "moves", "animated", "score",
                          "move_count"))
  record <- list(
    config = field_config(fields$config),
    seed = field_seed(fields$seed),
    moves = field_moves(fields$moves),
    animated = field_flag(fields$animated, "animated"),
    score = field_number(fields$score, "score"),
    move_count = field_count(fields$move_count, "move_count")
  )
  if (!is.null(fields[["assists"]])) {
    record$assists <- field_assists(fields[["assists"]])
  }
  structure(record, class = "plumtide_record")
}

# --- fields ------------------------------------------------------------------

# Refuses fields that lack one of `names`, naming the first.
field_missing <- function(fields, names) {
  missing <- names[!names %in% names(fields)]
  if (length(missing) > 0) {
    record_error(sprintf('the field "%s" is missing.', missing[1]))
  }
  invisible(fields)
}

# The configuration, complete and valid.
field_config <- function(config) {
  if (!is.list(config)) record_error('the field "config" must be an object.')
  missing <- setdiff(names(formals(game_config)), names(config))
  if (length(missing) > 0) {
    record_error(sprintf('the configuration lacks "%s".', missing[1]))
  }
  tryCatch(as_config(config), plumtide_error = function(e) {
    record_error(paste("its configuration is invalid:",
                       clean_text(conditionMessage(e), 200L)))
  })
}

# The seed, a whole number in the generator's range.
field_seed <- function(seed) {
  tryCatch(check_seed(seed), plumtide_error = function(e) {
    record_error(paste("its seed is invalid:", conditionMessage(e)))
  })
}

# Moves arrive as an integer vector or, from JSON, as a list of numbers
# (true and false are not numbers, though R would unlist them as 1 and 0).
field_moves <- function(moves) {
  if (is.list(moves) && is.null(names(moves)) && all(lengths(moves) == 1) &&
      !has_logical(moves)) {
    # One level only: a nested array stays a list and is refused.
    flat <- unlist(moves, recursive = FALSE, use.names = FALSE)
    if (is.null(flat) || is.numeric(flat)) moves <- as.numeric(flat)
  }
  moves <- moves_or_null(moves, min = 0)
  if (is.null(moves)) {
    record_error(paste('the field "moves" must be an array of whole numbers:',
                       "the column of each drop, 0 for each continue."))
  }
  moves
}

# Whether a list holds TRUE or FALSE anywhere (looked for in C, as a list
# of moves can be long).
has_logical <- function(x) {
  !is.null(rapply(x, function(v) TRUE, classes = "logical", how = "unlist"))
}

# A single TRUE or FALSE.
field_flag <- function(x, name) {
  if (!is_flag(x)) {
    record_error(sprintf('the field "%s" must be true or false.', name))
  }
  isTRUE(x)
}

# A single finite number, 0 or more, as a double.
field_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x < 0) {
    record_error(sprintf('the field "%s" must be a number, 0 or more.', name))
  }
  as.double(x)
}

# A single whole number, 0 or more, as an integer.
field_count <- function(x, name) {
  if (!is_whole_number(x) || x < 0 || x > .Machine$integer.max) {
    record_error(sprintf('the field "%s" must be a whole number, 0 or more.',
                         name))
  }
  as.integer(x)
}

# The hints and undos a game used, as c(hints = h, undos = u); from JSON,
# an object with the two numbers.
field_assists <- function(x) {
  ok <- (is.list(x) || is.numeric(x)) && length(x) == 2 &&
    setequal(names(x), c("hints", "undos")) &&
    all(vapply(x, function(n) {
      is_whole_number(n) && n >= 0 && n <= .Machine$integer.max
    }, logical(1)))
  if (!ok) {
    record_error(paste('the field "assists" must hold the numbers of hints',
                       'and undos used, as {"hints": 0, "undos": 0}.'))
  }
  c(hints = as.integer(x[["hints"]]), undos = as.integer(x[["undos"]]))
}

# A number as exactly as it is stored: whole numbers with their thousands
# separated, others with every digit needed to tell them apart.
exact_number <- function(x) {
  if (is.finite(x) && x == trunc(x) && abs(x) < 2^53) {
    format_score(x)
  } else {
    unclass(json_double(x))
  }
}

# --- replaying records -------------------------------------------------------

# Whether `replay()` got a whole game or record rather than a configuration.
is_replayable <- function(x) {
  inherits(x, c("plumtide_game", "plumtide_record")) || is.data.frame(x)
}

# A game replays from its own history; a record or a best-score entry
# must also agree with the score and moves it claims.
replay_from <- function(x) {
  if (inherits(x, "plumtide_game")) {
    return(rebuild(game_record(x), verify = FALSE))
  }
  record <- as_record(x, "config")
  reword_record_error(rebuild(record), function(problem) {
    abort(paste("The record cannot be replayed:", problem))
  })
}

# Any of the things a game can be rebuilt from, as a record: a game, a
# record, a one-row best-score entry or, where `files` allows, a file.
as_record <- function(x, arg, files = FALSE) {
  if (inherits(x, "plumtide_game")) {
    return(game_record(x))
  }
  reword <- function(problem) {
    abort(sprintf("`%s` is not a valid record: %s", arg, problem))
  }
  if (inherits(x, "plumtide_record")) {
    return(reword_record_error(new_record(unclass(x)), reword))
  }
  if (inherits(x, "plumtide_simulation")) x <- simulation_entry(x, arg)
  if (is.data.frame(x)) {
    return(reword_record_error(entry_record(x, arg), reword))
  }
  if (files && is.character(x)) {
    return(read_record_file(check_path(x, arg)))
  }
  abort(sprintf("`%s` must be a game, a record%s or a row of high_scores().",
                arg, if (files) ", a saved file" else ""))
}

# The record of a one-row best-score table.
entry_record <- function(x, arg) {
  needed <- c("config", "seed", "history", "score", "moves")
  # An empty table, or its first row taken anyway (`best[1, ]` of no rows
  # is a row of NAs).
  empty <- all(needed %in% names(x)) && (nrow(x) == 0 || (
    nrow(x) == 1 && is.na(x$seed[[1]]) && is.null(x$config[[1]])))
  if (empty) {
    abort(sprintf(paste("`%s` is an empty table: there are no best scores",
                        "yet for this configuration."), arg),
          class = "plumtide_argument_error", argument = arg)
  }
  if (nrow(x) != 1 || !all(needed %in% names(x))) {
    abort(sprintf("`%s` must be a single row of high_scores().", arg))
  }
  new_record(list(config = x$config[[1]], seed = x$seed,
                  moves = x$history[[1]], animated = FALSE, score = x$score,
                  move_count = x$moves,
                  assists = if ("assists" %in% names(x)) x$assists[[1]]))
}

# The record of a game or a record that is about to be saved: it must
# replay to exactly the game given, or the file would not bring it back.
saveable_record <- function(game) {
  if (!inherits(game, "plumtide_game")) {
    if (!inherits(game, "plumtide_record")) {
      abort("`game` must be a game state or a record from game_record().")
    }
    record <- as_record(game, "game")
    reword_record_error(rebuild(record), function(problem) {
      abort(paste("`game` is not a valid record:", problem))
    })
    return(record)
  }
  record <- game_record(game)
  if (!identical(rebuild(record, verify = FALSE), game)) {
    abort(paste("`game` is not what its moves give (its state was changed",
                "by hand), so a file of its moves would not bring it back."))
  }
  record
}

# Replays a record; with `verify`, its score and number of moves must be
# those of the replay. Problems are record errors.
rebuild <- function(record, verify = TRUE) {
  moves <- record$moves
  animate <- record$animated & seq_along(moves) == length(moves)
  game <- tryCatch(
    replay_moves(record$config, record$seed, moves, animate),
    plumtide_error = function(e) record_error(conditionMessage(e))
  )
  if (verify && (!identical(as.double(game$score), record$score) ||
                 !identical(as.integer(game$moves), record$move_count))) {
    record_error(sprintf(paste(
      "its moves give a score of %s after %d moves, but it says %s after",
      "%d moves: it has been changed or damaged."),
      exact_number(game$score), game$moves, exact_number(record$score),
      record$move_count))
  }
  if (!is.null(record$assists)) attr(game, "assists") <- record$assists
  game
}
