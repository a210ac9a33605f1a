# Checkpoints of simulate_games(): a folder holding what the run is
# ("run.json") and one file per finished chunk ("chunk-00001.json"), each
# written atomically as the chunk is collected, so that the same call after
# an interrupt, a lost job or a restart plays only the chunks not there.
# Every file is JSON, read as data only.

checkpoint_format <- "plumtide checkpoint"

# What tells one run from another, as kept in "run.json": everything the
# games' results depend on, and the layout of the chunks.
checkpoint_identity <- function(run, seed, n, name, chunk_size) {
  list(format = checkpoint_format, games = n, seed = seed,
       chunk_size = chunk_size, policy = name,
       policy_id = policy_id(run$policy), config = unclass(run$config),
       keep_moves = run$keep_moves, label = run$label,
       on_error = run$on_error,
       max_moves = if (is.finite(run$max_moves)) run$max_moves else "Inf")
}

# A value as JSON text, numbers at full precision and NA as null.
checkpoint_json <- function(value) {
  as.character(jsonlite::toJSON(value, auto_unbox = TRUE, digits = NA,
                                na = "null", null = "null"))
}

# The run kept in a checkpoint folder, or NULL when the folder holds none
# yet. Its seed and chunk size are what a resumed call takes when it gives
# none of its own.
read_checkpoint_identity <- function(folder) {
  path <- file.path(folder, "run.json")
  if (!file.exists(path)) return(NULL)
  value <- read_checkpoint_file(path)
  if (!is.list(value) || !identical(value$format, checkpoint_format) ||
      !is_whole_number(value$seed) || !is_whole_number(value$chunk_size) ||
      value$chunk_size < 1) {
    file_error(path, "Cannot resume from",
               "it is not a plumtide checkpoint.")
  }
  value
}

# A checkpoint file's JSON, read whole as data (at most `max_file_bytes`).
read_checkpoint_file <- function(path) {
  text <- rawToChar(read_file_bytes(path, "Cannot resume from"))
  Encoding(text) <- "UTF-8"
  tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE),
           error = function(e) {
             file_error(path, "Cannot resume from", "it is not JSON.")
           })
}

# Opens the checkpoint folder for a run: creates it (its parent must
# exist) and writes "run.json", or checks that the run kept there is this
# one, refusing another with the fields that differ.
open_checkpoint <- function(folder, identity) {
  if (file.exists(folder) && !dir.exists(folder)) {
    file_error(folder, "Cannot keep a checkpoint in",
               "it is a file, not a folder.")
  }
  if (!dir.exists(folder)) {
    if (!dir.exists(dirname(folder))) {
      file_error(folder, "Cannot keep a checkpoint in",
                 sprintf('the folder "%s" does not exist.', dirname(folder)))
    }
    dir.create(folder)
  }
  kept <- read_checkpoint_identity(folder)
  wanted <- jsonlite::parse_json(checkpoint_json(identity))
  if (is.null(kept)) {
    write_file_atomic(file.path(folder, "run.json"),
                      checkpoint_json(identity), "Cannot write")
    return(invisible(folder))
  }
  differs <- names(wanted)[!vapply(names(wanted), function(name) {
    identical(kept[[name]], wanted[[name]])
  }, logical(1))]
  if (length(differs) > 0L) {
    abort(sprintf(paste0(
      "The checkpoint \"%s\" holds another run: its %s differ%s from ",
      "this call's. Give another `checkpoint` folder, or the call that ",
      "made it."), folder, describe_fields(differs),
      if (length(differs) == 1L) "s" else ""),
      class = "plumtide_checkpoint_error", path = folder, differs = differs)
  }
  invisible(folder)
}

# "seed", "seed and policy", "seed, policy and configuration".
describe_fields <- function(fields) {
  words <- c(games = "number of games", seed = "seed",
             chunk_size = "chunk size", policy = "policy name",
             policy_id = "policy (its code or the values it reads)",
             config = "configuration", keep_moves = "keep_moves",
             label = "label", on_error = "on_error",
             max_moves = "max_moves", format = "format")
  fields <- unname(ifelse(fields %in% names(words), words[fields], fields))
  if (length(fields) == 1L) return(fields)
  paste(paste(fields[-length(fields)], collapse = ", "), "and",
        fields[length(fields)])
}

chunk_file <- function(folder, index) {
  file.path(folder, sprintf("chunk-%05d.json", index))
}

# Writes a chunk's outcome atomically, checked to read back the same.
save_chunk <- function(folder, index, chunk, outcome) {
  outcome$warnings <- NULL
  text <- checkpoint_json(list(
    chunk = index, rows = range(chunk$rows),
    score = I(outcome$score), moves = I(outcome$moves),
    largest_tile = I(outcome$largest_tile),
    continues_used = I(outcome$continues_used),
    error = if (!is.null(outcome$error)) I(outcome$error),
    game_moves = if (!is.null(outcome$game_moves)) {
      lapply(outcome$game_moves, I)
    }))
  write_file_atomic(chunk_file(folder, index), text, "Cannot write",
                    verify = function(written) {
                      identical(read_chunk_file(written, index, chunk),
                                outcome[names(empty_outcome())])
                    })
}

empty_outcome <- function() {
  list(score = NULL, moves = NULL, largest_tile = NULL,
       continues_used = NULL, game_moves = NULL, error = NULL)
}

# A chunk's outcome from its file, with the types play_chunk() gives; NULL
# when the file does not hold this chunk of this run.
read_chunk_file <- function(path, index, chunk) {
  value <- read_checkpoint_file(path)
  n <- length(chunk$rows)
  column <- function(name, as) {
    x <- value[[name]]
    if (!is.list(x)) x <- as.list(x)
    if (length(x) != n ||
        any(vapply(x, function(v) length(v) > 1L || is.list(v),
                   logical(1)))) {
      return(NULL)
    }
    as(unlist(lapply(x, function(v) if (is.null(v)) NA else v)))
  }
  if (!identical(value$chunk, index) ||
      !identical(as.integer(unlist(value$rows)),
                 as.integer(range(chunk$rows)))) {
    return(NULL)
  }
  out <- list(score = column("score", as.double),
              moves = column("moves", as.integer),
              largest_tile = column("largest_tile", as.integer),
              continues_used = column("continues_used", as.integer),
              game_moves = NULL, error = NULL)
  if (any(vapply(out[1:4], is.null, logical(1))) ||
      anyNA(unlist(out[1:4]))) {
    return(NULL)
  }
  if (!is.null(value$error)) {
    out$error <- column("error", as.character)
    if (is.null(out$error)) return(NULL)
  }
  if (!is.null(value$game_moves)) {
    if (!is.list(value$game_moves) || length(value$game_moves) != n) {
      return(NULL)
    }
    out$game_moves <- lapply(value$game_moves, function(m) {
      as.integer(unlist(m))
    })
  }
  out
}

# The outcomes of the chunks already in the folder (NULL for the others).
# A chunk file that cannot be read, or holds something else, is set aside
# (renamed, never deleted) and its games are played again.
read_saved_chunks <- function(folder, chunks) {
  outcomes <- vector("list", length(chunks))
  for (index in seq_along(chunks)) {
    path <- chunk_file(folder, index)
    if (!file.exists(path)) next
    outcome <- tryCatch(read_chunk_file(path, index, chunks[[index]]),
                        plumtide_file_error = function(e) NULL)
    if (is.null(outcome)) {
      aside <- paste0(path, ".unreadable")
      file.rename(path, aside)
      warning(plumtide_warning(sprintf(paste0(
        "The checkpoint file \"%s\" could not be read; it was set aside ",
        "as \"%s\" and its games are played again."), path, aside),
        class = "plumtide_checkpoint_warning"))
      next
    }
    outcomes[index] <- list(outcome)
  }
  outcomes
}
