# Safe file reading and atomic writing, for game files, the best scores and
# the app's uploads. Files are read whole to their end, as data only, and
# written to a temporary file that replaces the old one in one rename.
# Every failure is a `plumtide_file_error` naming the file and the cause.

# Refuses a file: a `plumtide_file_error` whose message is `action`, the
# file and the problem, and which carries the three as fields.
file_error <- function(path, action, problem) {
  problem <- clean_text(problem, 500L)
  abort(file_error_message(action, path, problem), path = path,
        action = action, problem = problem, class = "plumtide_file_error")
}

# 'Cannot load "game.json": the file is empty.' The path (a name found in
# a folder, say) and the problem are cleaned for showing.
file_error_message <- function(action, path, problem) {
  paste0(action, ' "', clean_text(path, 500L), '": ',
         clean_text(problem, 500L))
}

# --- text from outside -------------------------------------------------------

# A string from outside (a file, a folder's listing, an address, an
# upload) as a message, a terminal or a page may show it: escape sequences,
# control characters and the characters that reorder text (bidirectional
# overrides and isolates) removed, invalid UTF-8 replaced by "?", and at
# most `width` characters, a cut one ending in an ellipsis. Every string taken
# from outside passes here before it is shown.
clean_text <- function(text, width = 60L) {
  text <- as.character(text)
  text[is.na(text)] <- "NA"
  bad <- !validUTF8(text)
  text[bad] <- iconv(text[bad], "UTF-8", "UTF-8", sub = "?")
  text <- enc2utf8(text)
  # CSI ("ESC [ ... letter"), OSC ("ESC ] ... BEL or ESC \\"), then any other
  # escape, as the terminal would read them.
  text <- gsub("(\u001b\\[|\u009b)[0-?]*[ -/]*[@-~]?", "", text, perl = TRUE)
  text <- gsub(paste0("(\u001b\\]|\u009d)[^\u0007\u001b\u009c]*",
                      "(\u0007|\u001b\\\\|\u009c)?"), "", text, perl = TRUE)
  text <- gsub("\u001b[ -/]*[0-~]?", "", text, perl = TRUE)
  text <- gsub(paste0("[\u0001-\u001f\u007f-\u009f\u061c\u200e\u200f",
                      "\u202a-\u202e\u2066-\u2069]"), "", text, perl = TRUE)
  cut <- nchar(text) > width
  text[cut] <- paste0(substr(text[cut], 1L, width - 1L), "\u2026")
  text
}

# A file name given by the user: one non-empty string, `~` expanded.
check_path <- function(path, arg = "path") {
  if (!is_string(path) || !nzchar(path)) {
    abort(sprintf("`%s` must be a single file name.", arg))
  }
  path.expand(path)
}

# --- reading -----------------------------------------------------------------

# The checked record in a game file (its moves not yet replayed).
read_record_file <- function(path) {
  value <- read_json_file(path, "Cannot load")
  reword_record_error(game_file_record(value), function(problem) {
    file_error(path, "Cannot load", problem)
  })
}

# Parses a file as JSON data (never as code), refusing what is missing,
# too large, too deeply nested or too many values, not UTF-8 text or not
# JSON.
read_json_file <- function(path, action) {
  fail <- function(problem) file_error(path, action, problem)
  parse_json_bytes(read_file_bytes(path, action), fail)
}

# Parses the bytes of a file as JSON data with jsonlite, as
# read_json_file() does, so that a file means what it means to every JSON
# reader; problems go to `fail(problem)`.
parse_json_bytes <- function(bytes, fail) {
  if (length(bytes) == 0) fail("the file is empty.")
  if (length(bytes) >= 3 && all(bytes[1:3] == as.raw(c(0xef, 0xbb, 0xbf)))) {
    bytes <- bytes[-(1:3)]
  }
  text <- tryCatch(rawToChar(bytes), error = function(e) NULL)
  if (is.null(text)) fail("it is not text.")
  rm(bytes)
  Encoding(text) <- "UTF-8"
  if (!validUTF8(text)) fail("it is not UTF-8 text.")
  check_json_size(text, fail)
  tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE),
           error = function(e) {
             why <- trimws(strsplit(conditionMessage(e), "\n")[[1]][1])
             fail(sprintf("it is not JSON (%s).", sub("[.:]$", "", why)))
           })
}

# Every byte of a file, read through one connection until its end, so that
# a file replaced meanwhile is seen whole, old or new, never cut short by
# a size taken before. Refuses more than `max_file_bytes`.
read_file_bytes <- function(path, action) {
  fail <- function(problem) file_error(path, action, problem)
  check_regular_file(path, fail)
  size <- file.size(path)
  if (!is.na(size) && size > max_file_bytes) fail(too_large(size))
  con <- with_os_cause(file(path, open = "rb"), function(cause) {
    fail(sprintf("the file cannot be read (%s).", cause))
  })
  on.exit(close(con))
  chunks <- list()
  total <- 0
  repeat {
    chunk <- readBin(con, "raw", n = 65536L)
    if (length(chunk) == 0) break
    total <- total + length(chunk)
    if (total > max_file_bytes) {
      fail(too_large(max(size, total, na.rm = TRUE)))
    }
    chunks[[length(chunks) + 1L]] <- chunk
  }
  unlist(chunks) %||% raw(0)
}

# Refuses, through `fail(problem)`, a path that names nothing, a folder or
# anything but a regular file (a named pipe would hang the reader, a
# device never end), or that the system cannot look at, in its words.
check_regular_file <- function(path, fail) {
  kind <- path_kind(path)
  if (!is.null(kind$cause)) {
    fail(sprintf("the file cannot be read (%s).", kind$cause))
  }
  if (is.na(kind$type)) fail("the file does not exist.")
  if (kind$type == "directory") fail("it is a folder, not a file.")
  if (kind$type != "file") {
    fail(sprintf("it is %s, not a regular file.", kind_words(kind$type)))
  }
  invisible(path)
}

# What `path` names, links followed, as list(type, cause): `type` is
# "file", "directory", "FIFO", "socket", "character_device" or
# "block_device", NA when nothing is there; `cause` is the system's reason
# when the path cannot be looked at ("File name too long", "Not a
# directory" when a folder on the way is a file), else NULL.
path_kind <- function(path) {
  # a plain data frame: loading tibble would take longer than the read
  old <- options(fs.use_tibble = FALSE)
  on.exit(options(old))
  info <- tryCatch(fs::file_info(path, follow = TRUE), error = identity)
  if (inherits(info, "error")) {
    return(list(type = NA_character_,
                cause = errno_words(conditionMessage(info))))
  }
  type <- as.character(info$type)
  if (is.na(type) && !is.na(blocking_file(path))) {
    return(list(type = NA_character_, cause = "Not a directory"))
  }
  list(type = type, cause = NULL)
}

# The nearest folder on the way to `path` that is a file rather than a
# folder, or NA.
blocking_file <- function(path) {
  parent <- dirname(path)
  while (!identical(parent, dirname(parent))) {
    if (file.exists(parent)) {
      return(if (dir.exists(parent)) NA_character_ else parent)
    }
    parent <- dirname(parent)
  }
  NA_character_
}

# The system's reason in an error of the fs package ("[ENAMETOOLONG]
# Failed to stat '...': name too long"), in the words the system uses.
errno_words <- function(message) {
  code <- regmatches(message, regexpr("^\\[E[A-Z]+\\]", message))
  words <- c("[ENAMETOOLONG]" = "File name too long",
             "[ENOTDIR]" = "Not a directory",
             "[EACCES]" = "Permission denied",
             "[ELOOP]" = "Too many levels of symbolic links",
             "[EIO]" = "Input/output error")
  if (length(code) == 1 && code %in% names(words)) return(words[[code]])
  os_cause(message)
}

# A kind of file other than a regular one, in words.
kind_words <- function(type) {
  switch(type,
         FIFO = "a named pipe (FIFO)",
         socket = "a socket",
         character_device = ,
         block_device = "a device",
         symlink = "a broken symbolic link",
         paste("a", type))
}

# The refusal of a file over `max_file_bytes`.
too_large <- function(size) {
  sprintf("at %s bytes it is too large to be a plumtide file.",
          format_score(size))
}

# A JSON string, its escapes honoured, as the parser reads one.
json_string_pattern <- '"[^"\\\\]*+(?:\\\\.[^"\\\\]*+)*+"'

# Refuses JSON text that holds more than `max_json_values` values (counted
# by their separators) or nests deeper than `max_json_depth`, before a
# parser builds it. Strings are skipped as the parser reads them (an
# escaped quote does not end one), so brackets inside them do not count.
check_json_size <- function(text, fail) {
  outside <- gsub(json_string_pattern, '""', text, perl = TRUE)
  # The brackets are kept by removing whole runs of anything else, and the
  # commas counted by removing them: a pattern matched at every character
  # would take most of a second over a large file.
  nested <- gsub("[^][{}]+", "", outside, perl = TRUE)
  commas <- nchar(outside, "bytes") -
    nchar(gsub(",", "", outside, fixed = TRUE), "bytes")
  if (commas + nchar(nested) > max_json_values) {
    fail(sprintf("it holds more than the %s values a plumtide file may hold.",
                 format_score(max_json_values)))
  }
  for (level in seq_len(max_json_depth)) {
    nested <- gsub("[[{][]}]", "", nested, perl = TRUE)
  }
  if (grepl("[[{][]}]", nested, perl = TRUE)) {
    fail(sprintf("it is nested more than %d levels deep.", max_json_depth))
  }
  invisible(text)
}

# --- errors from the system ------------------------------------------------

# Evaluates `expr`, whose failure R reports as an error with the system's
# reason in a warning ("cannot open file 'x': Permission denied"); on
# failure `fail(cause)` is called with that reason in words.
with_os_cause <- function(expr, fail) {
  cause <- NULL
  tryCatch(
    withCallingHandlers(expr, warning = function(w) {
      cause <<- cause %||% os_cause(conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) fail(cause %||% os_cause(conditionMessage(e)))
  )
}

# The system's reason at the end of a message of R's ("Permission
# denied", "No space left on device", "File name too long").
os_cause <- function(message) {
  reason <- sub(".*: *", "", trimws(message))
  if (!nzchar(reason)) reason <- trimws(message)
  sub("[.]$", "", reason)
}

# --- writing -----------------------------------------------------------------

# Writes a record and checks that the file reads back as the same record
# before it replaces `path`; a record its reader would refuse (too many
# moves) is refused first, for that reason.
write_record <- function(record, path, action, write = write_bytes) {
  reword_record_error(check_move_count(length(record$moves)),
                      function(problem) file_error(path, action, problem))
  write_file_atomic(path, game_file_text(record), action, write = write,
                    verify = function(written) {
                      identical(read_record_file(written), record)
                    })
}

# Writes `text` to a temporary file beside `path`, lets `verify` read it
# back, flushes it to the disk, and only then renames it over `path`, then
# flushes the folder, so that the rename is on the disk too: readers see
# the old file or the new one, never a part of one, a failure leaves
# `path` untouched, and a power loss leaves one of the two, whole.
# A symbolic link is written through: its target is replaced, the link
# stays. Leftover temporary files of earlier writes, a day old, go. With
# `text = NULL`, `write(temp, NULL)` fills the temporary file itself (a
# binary file, through a compressing connection), and `verify` alone
# checks what it wrote.
write_file_atomic <- function(path, text, action, verify = NULL,
                              write = write_bytes) {
  fail <- function(problem) file_error(path, action, problem)
  target <- link_target(path)
  folder <- dirname(target)
  if (file.exists(folder) && !dir.exists(folder)) {
    fail(sprintf('"%s" is a file, not a folder (Not a directory).', folder))
  }
  if (!dir.exists(folder)) {
    blocker <- blocking_file(folder)
    fail(if (is.na(blocker)) {
      sprintf('the folder "%s" does not exist.', folder)
    } else {
      sprintf('"%s" is a file, not a folder (Not a directory).', blocker)
    })
  }
  kind <- path_kind(target)
  if (!is.null(kind$cause)) {
    fail(paste("writing failed:", cause_sentence(kind$cause)))
  }
  if (identical(kind$type, "directory")) fail("it is a folder.")
  if (!is.na(kind$type) && kind$type != "file") {
    fail(sprintf("it is %s, not a regular file; it is not replaced.",
                 kind_words(kind$type)))
  }
  remove_stale_temps(folder)
  temp <- tempfile(paste0(".", basename(target), "-", Sys.getpid(), "-"),
                   tmpdir = folder, fileext = ".tmp")
  on.exit(unlink(temp))
  bytes <- if (!is.null(text)) charToRaw(enc2utf8(paste0(text, "\n")))
  with_os_cause(write(temp, bytes), function(cause) {
    fail(paste("writing failed:", cause_sentence(cause)))
  })
  written <- file.size(temp)
  if (is.na(written) || (!is.null(bytes) && written != length(bytes))) {
    fail(paste("writing failed: the file came out short",
               "(No space left on device?)."))
  }
  if (!is.null(verify) && !isTRUE(tryCatch(verify(temp),
                                           error = function(e) FALSE))) {
    fail("the file written does not read back the same.")
  }
  sync_to_disk(temp, fail)
  with_os_cause(
    if (!file.rename(temp, target)) stop("the rename failed"),
    function(cause) {
      fail(paste0("the new file could not be put in place (", cause, ")."))
    }
  )
  sync_to_disk(folder, fail)
  invisible(path)
}

# Flushes a file or a folder (its names, after a rename) to the disk, with
# fsync(), as the system's `sync` command does given their names (GNU
# coreutils; where it is not, as on macOS or Windows, nothing is done). A
# failure goes to `fail(problem)`.
sync_to_disk <- function(path, fail) {
  command <- sync_command()
  if (!nzchar(command)) return(invisible())
  status <- suppressWarnings(system2(command, shQuote(path), stdout = FALSE,
                                     stderr = FALSE))
  if (!identical(as.integer(status), 0L)) {
    fail(sprintf('writing failed: "%s" could not be flushed to the disk.',
                 path))
  }
  invisible()
}

# The `sync` command that flushes files it is given (Linux's), or "".
sync_command <- function() {
  if (!identical(Sys.info()[["sysname"]], "Linux")) return("")
  unname(Sys.which("sync"))
}

# A reason as the end of a sentence.
cause_sentence <- function(cause) {
  paste0(cause, ".")
}

# Writes bytes to a new file. A failure to write them out (a full disk)
# shows when the file is closed: it is an error, the system's reason in
# R's warning.
write_bytes <- function(path, bytes) {
  con <- file(path, open = "wb", raw = TRUE)
  open <- TRUE
  on.exit(if (open) close(con))
  writeBin(bytes, con)
  open <- FALSE
  status <- close(con)
  if (length(status) == 1 && !identical(as.integer(status), 0L)) {
    stop("the file could not be written out")
  }
  invisible(path)
}

# The file a path finally names: symbolic links followed (relative ones
# from their own folder), at most 20 deep.
link_target <- function(path) {
  for (i in seq_len(20)) {
    link <- Sys.readlink(path)
    if (is.na(link) || !nzchar(link)) return(path)
    path <- if (startsWith(link, "/")) link else file.path(dirname(path), link)
  }
  path
}

# Removes this package's temporary files in `folder` (".name-pid-xxxx.tmp")
# left more than a day ago by writers that were killed.
remove_stale_temps <- function(folder) {
  temps <- list.files(folder, pattern = "^[.].+-[0-9]+-[0-9a-f]+[.]tmp$",
                      all.files = TRUE, full.names = TRUE)
  if (length(temps) == 0) return(invisible())
  age <- difftime(Sys.time(), file.mtime(temps), units = "hours")
  unlink(temps[!is.na(age) & age > 24])
  invisible()
}

# Moves a file that must not be read again out of the way, beside itself,
# under a name that says when and why ("unfinished-....json
# .2024-05-01T123000Z.unreadable"); returns the new name. Nothing is
# deleted.
set_aside <- function(path, why, time = Sys.time()) {
  moved <- dated_path(path, why, time)
  with_os_cause(if (!file.rename(path, moved)) stop("the rename failed"),
                function(cause) {
                  file_error(path, "Cannot set aside", cause_sentence(cause))
                })
  moved
}

# A name beside `path` that says when and why and is not taken yet:
# "<path>.2024-05-01T123000Z.<why>", "-2", "-3"... added when taken.
dated_path <- function(path, why, time = Sys.time()) {
  stamp <- format(time, "%Y-%m-%dT%H%M%SZ", tz = "UTC")
  moved <- paste0(path, ".", stamp, ".", why)
  i <- 1L
  while (file.exists(moved) || !is.na(Sys.readlink(moved))) {
    i <- i + 1L
    moved <- paste0(path, ".", stamp, "-", i, ".", why)
  }
  moved
}
