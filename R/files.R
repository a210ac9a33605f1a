# Safe file reading and atomic writing, for game files, the best scores and
# the app's uploads. Files are read whole to their end, as data only, and
# written to a temporary file that replaces the old one in one rename.
# Every failure is a `plumtide_file_error` naming the file and the cause.

# Refuses a file: a `plumtide_file_error` whose message is `action`, the
# file and the problem, and which carries the three as fields.
file_error <- function(path, action, problem) {
  abort(file_error_message(action, path, problem), path = path,
        action = action, problem = problem, class = "plumtide_file_error")
}

# 'Cannot load "game.json": the file is empty.'
file_error_message <- function(action, path, problem) {
  paste0(action, ' "', path, '": ', problem)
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
  bytes <- read_file_bytes(path, action)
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
  if (dir.exists(path)) fail("it is a folder, not a file.")
  if (!file.exists(path)) fail("the file does not exist.")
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

# The refusal of a file over `max_file_bytes`.
too_large <- function(size) {
  sprintf("at %s bytes it is too large to be a plumtide file.",
          format_score(size))
}

# Refuses JSON text that holds more than `max_json_values` values (counted
# by their separators) or nests deeper than `max_json_depth`, before a
# parser builds it. No file of the package has brackets or commas in its
# strings, so counting them all is safe.
check_json_size <- function(text, fail) {
  marks <- gsub("[^][{},]", "", text, perl = TRUE)
  if (nchar(marks) > max_json_values) {
    fail(sprintf("it holds more than the %s values a plumtide file may hold.",
                 format_score(max_json_values)))
  }
  nested <- gsub(",", "", marks, fixed = TRUE)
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
# before it replaces `path`.
write_record <- function(record, path, action, write = write_bytes) {
  write_file_atomic(path, game_file_text(record), action, write = write,
                    verify = function(written) {
                      identical(read_record_file(written), record)
                    })
}

# Writes `text` to a temporary file beside `path`, lets `verify` read it
# back, and only then renames it over `path`: readers see the old file or
# the new one, never a part of one, and a failure leaves `path` untouched.
# A symbolic link is written through: its target is replaced, the link
# stays. Leftover temporary files of earlier writes, a day old, go.
write_file_atomic <- function(path, text, action, verify = NULL,
                              write = write_bytes) {
  fail <- function(problem) file_error(path, action, problem)
  target <- link_target(path)
  folder <- dirname(target)
  if (file.exists(folder) && !dir.exists(folder)) {
    fail(sprintf('"%s" is a file, not a folder.', folder))
  }
  if (!dir.exists(folder)) {
    fail(sprintf('the folder "%s" does not exist.', folder))
  }
  if (dir.exists(target)) fail("it is a folder.")
  remove_stale_temps(folder)
  temp <- tempfile(paste0(".", basename(target), "-", Sys.getpid(), "-"),
                   tmpdir = folder, fileext = ".tmp")
  on.exit(unlink(temp))
  bytes <- charToRaw(enc2utf8(paste0(text, "\n")))
  with_os_cause(write(temp, bytes), function(cause) {
    fail(paste("writing failed:", cause_sentence(cause)))
  })
  written <- file.size(temp)
  if (is.na(written) || written != length(bytes)) {
    fail("writing failed: the file came out short (is the disk full?).")
  }
  if (!is.null(verify) && !isTRUE(tryCatch(verify(temp),
                                           error = function(e) FALSE))) {
    fail("the file written does not read back the same.")
  }
  with_os_cause(
    if (!file.rename(temp, target)) stop("the rename failed"),
    function(cause) {
      fail(paste0("the new file could not be put in place (", cause, ")."))
    }
  )
  invisible(path)
}

# A reason as the end of a sentence.
cause_sentence <- function(cause) {
  paste0(cause, ".")
}

# Writes bytes to a new file.
write_bytes <- function(path, bytes) {
  con <- file(path, open = "wb")
  on.exit(close(con))
  writeBin(bytes, con)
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
