# Checkpoints of simulate_games(): a folder holding what the run is
# ("run.json") and one file per finished chunk ("chunk-00001.json"), each
# written atomically as the chunk is collected, so that the same call after
# an interrupt, a lost job or a restart plays only the chunks not there.
# Every file is JSON, read as data only. "run.json" keeps a fingerprint of
# the run, and every chunk file that fingerprint and its games' seeds, so
# that a chunk of another run is never taken for one of this run. While a
# run uses the folder it holds a lock on it (the file ".lock"), so that no
# other run writes there meanwhile and the temporary files of writes that
# were killed can go.

checkpoint_format <- "plumtide checkpoint"

# What tells one run from another, as kept in "run.json": everything the
# games' results depend on that the package can see (see
# policy_identity()), the layout of the chunks, and a fingerprint of all
# of it.
checkpoint_identity <- function(run, info, identity, chunk_size, seeds) {
  fields <- list(
    version = info$version, games = info$games, seed = info$seed,
    seeds = value_fingerprint(seeds), chunk_size = chunk_size,
    policy = info$policy, policy_code = identity$code,
    policy_variables = identity$variables,
    policy_options = identity$options, policy_envvars = identity$envvars,
    policy_packages = identity$packages, checkpoint_key = identity$key,
    config = unclass(run$config), keep_moves = run$keep_moves,
    label = run$label, on_error = run$on_error,
    max_moves = json_limit(run$max_moves),
    move_seconds = json_limit(run$move_seconds))
  c(list(format = checkpoint_format), fields,
    list(fingerprint = cli::hash_sha256(checkpoint_json(fields))))
}

# A limit as JSON takes it: "Inf" for none.
json_limit <- function(limit) {
  if (is.finite(limit)) limit else "Inf"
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
# exist), takes its lock, removes the temporary files of writes that were
# killed, and writes "run.json", or checks that the run kept there is this
# one, refusing another with what differs. Returns the lock, for
# close_checkpoint().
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
  lock <- lock_checkpoint(folder)
  ok <- FALSE
  on.exit(if (!ok) close_checkpoint(lock))
  if (!is.null(lock)) remove_temps(folder)
  kept <- read_checkpoint_identity(folder)
  wanted <- jsonlite::parse_json(checkpoint_json(identity))
  if (is.null(kept)) {
    write_file_atomic(file.path(folder, "run.json"),
                      checkpoint_json(identity), "Cannot write")
  } else {
    differs <- identity_differences(kept, wanted)
    if (length(differs) > 0L) {
      abort(sprintf(paste0(
        "The checkpoint \"%s\" holds another run: its %s differ%s from ",
        "this call's. Give another `checkpoint` folder, or the call that ",
        "made it."), folder, describe_fields(differs),
        if (length(differs) == 1L) "s" else ""),
        class = "plumtide_checkpoint_error", path = folder,
        differs = differs)
    }
  }
  ok <- TRUE
  lock
}

# The lock on a checkpoint folder, taken at once or refused: another run
# is writing there. NULL where the file system takes no locks (the
# temporary files of killed writes then go when they are a day old).
lock_checkpoint <- function(folder) {
  path <- file.path(folder, ".lock")
  lock <- tryCatch(filelock::lock(path, exclusive = TRUE, timeout = 0),
                   error = function(e) FALSE)
  if (isFALSE(lock)) return(NULL)
  if (is.null(lock)) {
    abort(sprintf(paste(
      "The checkpoint \"%s\" is in use by another run, in this or another",
      "R session. Wait for it to end, or give another `checkpoint`",
      "folder."), folder),
      class = "plumtide_checkpoint_error", path = folder)
  }
  lock
}

# Lets go of a checkpoint folder's lock.
close_checkpoint <- function(lock) {
  if (!is.null(lock)) filelock::unlock(lock)
  invisible()
}

# Removes the temporary files of this package's writes in `folder`
# (".name-pid-xxxx.tmp"): with the folder's lock held, any there belong to
# writes that were killed.
remove_temps <- function(folder) {
  unlink(list.files(folder, pattern = "^[.].+-[0-9]+-[0-9a-f]+[.]tmp$",
                    all.files = TRUE, full.names = TRUE))
  invisible()
}

# The fields in which two identities differ, as "field" or, for the
# values a policy reads, "field:name"; the fingerprint only when nothing
# else explains it.
identity_differences <- function(kept, wanted) {
  differs <- character(0)
  for (name in setdiff(names(wanted), "fingerprint")) {
    a <- kept[[name]]
    b <- wanted[[name]]
    if (identical(a, b)) next
    if (name %in% named_fields && is.list(a) && is.list(b) &&
        length(names(a)) + length(names(b)) > 0L) {
      inner <- union(names(a), names(b))
      inner <- inner[!vapply(inner, function(n) {
        identical(a[[n]], b[[n]])
      }, logical(1))]
      differs <- c(differs, paste0(name, ":", inner))
    } else {
      differs <- c(differs, name)
    }
  }
  # the game seeds follow from the seed and the number of games
  if (any(c("seed", "games") %in% differs)) differs <- setdiff(differs, "seeds")
  if (length(differs) == 0L &&
      !identical(kept$fingerprint, wanted$fingerprint)) {
    differs <- "fingerprint"
  }
  differs
}

# The fields of an identity that hold a value per name.
named_fields <- c("policy_variables", "policy_options", "policy_envvars",
                  "policy_packages")

# "seed", "seed and policy name", "seed, policy name and configuration";
# the values a policy reads by their names.
describe_fields <- function(fields) {
  words <- c(games = "number of games", seed = "seed",
             seeds = "game seeds", chunk_size = "chunk size",
             policy = "policy name", policy_code = "policy's code",
             policy_variables = "values the policy reads",
             policy_options = "options the policy reads",
             policy_envvars = "environment variables the policy reads",
             policy_packages = "versions of the packages the policy calls",
             checkpoint_key = "checkpoint_key",
             config = "configuration", keep_moves = "keep_moves",
             label = "label", on_error = "on_error",
             max_moves = "max_moves", move_seconds = "move_seconds",
             version = "plumtide version",
             format = "format", fingerprint = "fingerprint")
  inner <- c(policy_variables = "value of `%s` (read by the policy)",
             policy_options = "option \"%s\" (read by the policy)",
             policy_envvars = "environment variable %s (read by the policy)",
             policy_packages = "version of the package %s")
  fields <- unname(vapply(fields, function(field) {
    parts <- strsplit(field, ":", fixed = TRUE)[[1]]
    if (length(parts) > 1L && parts[1] %in% names(inner)) {
      return(sprintf(inner[[parts[1]]],
                     paste(parts[-1], collapse = ":")))
    }
    if (field %in% names(words)) words[[field]] else field
  }, character(1)))
  if (length(fields) == 1L) return(fields)
  paste(paste(fields[-length(fields)], collapse = ", "), "and",
        fields[length(fields)])
}

chunk_file <- function(folder, index) {
  file.path(folder, sprintf("chunk-%05d.json", index))
}

# Writes a chunk's outcome atomically, with the run's fingerprint and the
# chunk's game seeds, checked to read back the same.
save_chunk <- function(folder, index, chunk, outcome, fingerprint) {
  outcome$warnings <- NULL
  text <- checkpoint_json(list(
    chunk = index, run = fingerprint, rows = range(chunk$rows),
    seeds = I(chunk$seeds),
    score = I(outcome$score), moves = I(outcome$moves),
    largest_tile = I(outcome$largest_tile),
    continues_used = I(outcome$continues_used),
    error = if (!is.null(outcome$error)) I(outcome$error),
    game_moves = if (!is.null(outcome$game_moves)) {
      lapply(outcome$game_moves, I)
    }))
  write_file_atomic(chunk_file(folder, index), text, "Cannot write",
                    verify = function(written) {
                      identical(read_chunk_file(written, index, chunk,
                                                fingerprint),
                                outcome[names(empty_outcome())])
                    })
}

empty_outcome <- function() {
  list(score = NULL, moves = NULL, largest_tile = NULL,
       continues_used = NULL, game_moves = NULL, error = NULL)
}

# A chunk's outcome from its file, with the types play_chunk() gives; NULL
# when the file does not hold this chunk's games, and "other run" when it
# holds them for another run (another fingerprint, other seeds).
read_chunk_file <- function(path, index, chunk, fingerprint) {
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
  if (!is.list(value) || !identical(value$chunk, index) ||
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
  if (!identical(value$run, fingerprint) ||
      !identical(column("seeds", as.integer), as.integer(chunk$seeds))) {
    return("other run")
  }
  out
}

# The outcomes of the chunks already in the folder (NULL for the others).
# A chunk file that cannot be read, or holds something else, is set aside
# (renamed, never deleted) and its games are played again; so is one that
# holds games of another run, with a warning that says so.
read_saved_chunks <- function(folder, chunks, fingerprint) {
  outcomes <- vector("list", length(chunks))
  for (index in seq_along(chunks)) {
    path <- chunk_file(folder, index)
    if (!file.exists(path)) next
    outcome <- tryCatch(read_chunk_file(path, index, chunks[[index]],
                                        fingerprint),
                        plumtide_file_error = function(e) NULL)
    if (is.null(outcome) || identical(outcome, "other run")) {
      other <- identical(outcome, "other run")
      aside <- paste0(path, if (other) ".other-run" else ".unreadable")
      file.rename(path, aside)
      warning(plumtide_warning(sprintf(paste0(
        "The checkpoint file \"%s\" %s; it was set aside as \"%s\" and ",
        "its games are played again."), path,
        if (other) "holds games of another run" else "could not be read",
        aside), class = "plumtide_checkpoint_warning"))
      next
    }
    outcomes[index] <- list(outcome)
  }
  outcomes
}
