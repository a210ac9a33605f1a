# Player files: a learned evaluation kept on disk (save_player(),
# load_player(), the network shipped in the package, training
# checkpoints). The whole file is one compressed stream (xz, or gzip for
# the checkpoints, which are written often), read through a connection
# that never yields more than the header says:
#
#   plumtide player\n             what the file is
#   <bytes>\n                     the header's size, in decimal digits
#   <header>                      JSON: format, version, network, config,
#                                 weights (entries, values), training
#   <entries x int32>             where the weights that are not 0 sit:
#                                 the first entry's index, then the gap
#                                 to each next one
#   <entries x int32 or float64>  their values (whole points as int32, or
#                                 float64), all little-endian
#
# Every other weight is 0. Nothing in a file is evaluated; a file that is
# not whole, not one of these or holds values out of bounds is refused
# with a `plumtide_file_error` naming it and the problem.

player_file_magic <- "plumtide player\n"
player_file_format <- "plumtide player"
player_file_version <- 1L

# The largest header (bytes): room for a training's learning curve of
# thousands of rounds.
max_player_header_bytes <- 1024^2

# --- writing -----------------------------------------------------------------

# Writes `evaluation` to `path` atomically, checked to read back the same:
# its weights as whole points (`values = "int32"`, when they are whole and
# fit) or exactly (`"float64"`), compressed with xz (compact) or gzip
# (fast).
write_player_file <- function(evaluation, path, action,
                              values = player_values(evaluation$weights),
                              compression = "xz") {
  content <- player_content(evaluation, values)
  write_file_atomic(path, NULL, action, write = function(temp, bytes) {
    con <- if (compression == "xz") {
      xzfile(temp, "wb", compression = 9L)
    } else {
      gzfile(temp, "wb", compression = 1L)
    }
    on.exit(close(con))
    for (part in content) writeBin(part, con)
  }, verify = function(written) {
    back <- read_player_file(written, action)
    identical(back$weights, evaluation$weights) &&
      identical(back$network, evaluation$network)
  })
}

# How a file keeps `weights`: as whole points when they are whole and fit
# a 32-bit integer, else exactly.
player_values <- function(weights) {
  kept <- weights[weights != 0]
  if (all(kept == round(kept)) && all(abs(kept) <= .Machine$integer.max)) {
    "int32"
  } else {
    "float64"
  }
}

# The parts of a player file for `evaluation`, as raw vectors in order.
player_content <- function(evaluation, values = "int32") {
  weights <- evaluation$weights
  at <- which(weights != 0)
  header <- player_header(evaluation, length(at), values)
  head <- charToRaw(enc2utf8(header))
  gaps <- diff(c(0, at))
  list(charToRaw(player_file_magic),
       charToRaw(paste0(length(head), "\n")), head,
       writeBin(as.integer(gaps), raw(), size = 4L, endian = "little"),
       if (values == "int32") {
         writeBin(as.integer(weights[at]), raw(), size = 4L,
                  endian = "little")
       } else {
         writeBin(as.double(weights[at]), raw(), size = 8L, endian = "little")
       })
}

# The header of a player file: JSON text.
player_header <- function(evaluation, entries, values) {
  checkpoint_json(list(
    format = player_file_format, version = player_file_version,
    network = design_fields(evaluation$network),
    config = unclass(evaluation$config),
    weights = list(entries = entries, values = values),
    training = evaluation$training))
}

# A network's design as the file keeps it: each shape as its list of
# cells, each cell a [row, column] offset.
design_fields <- function(design) {
  list(cap = design$cap, rows = design$rows, queue = design$queue,
       shapes = lapply(design$shapes, function(s) {
         lapply(seq_len(nrow(s)), function(i) I(unname(s[i, ])))
       }))
}

# --- reading -----------------------------------------------------------------

# The evaluation kept in the player file `path` (see the top of this
# file), checked as it is read; refusals say `action` and the file.
read_player_file <- function(path, action = "Cannot load the player") {
  fail <- function(problem) file_error(path, action, problem)
  check_regular_file(path, fail)
  size <- file.size(path)
  if (!is.na(size) && size > max_player_file_bytes) {
    fail(sprintf("at %s bytes it is too large to be a plumtide player.",
                 format_score(size)))
  }
  con <- with_os_cause(gzfile(path, open = "rb"), function(cause) {
    fail(sprintf("the file cannot be read (%s).", cause))
  })
  on.exit(close(con))
  # a stream the connection cannot decompress is an error or a warning
  read <- tryCatch(read_player_stream(con, fail), error = identity,
                   warning = identity)
  if (inherits(read, "plumtide_file_error")) stop(read)
  if (inherits(read, "condition")) {
    fail(sprintf("it is damaged (%s).", trimws(conditionMessage(read))))
  }
  read
}

# The evaluation read from the open connection `con` of a player file;
# every problem goes to `fail(problem)`.
read_player_stream <- function(con, fail) {
  not_player <- "it is not a plumtide player file."
  magic <- readBin(con, "raw", nchar(player_file_magic))
  if (!identical(magic, charToRaw(player_file_magic))) fail(not_player)
  header_size <- read_header_size(con, fail)
  bytes <- readBin(con, "raw", header_size)
  if (length(bytes) != header_size) fail("it ends inside its header.")
  header <- parse_json_bytes(bytes, function(problem) {
    fail(paste("its header:", problem))
  })
  fields <- player_fields(header, fail)
  entries <- fields$entries
  gaps <- readBin(con, "integer", entries, size = 4L, endian = "little")
  values <- if (fields$values == "int32") {
    readBin(con, "integer", entries, size = 4L, endian = "little")
  } else {
    readBin(con, "double", entries, size = 8L, endian = "little")
  }
  if (length(gaps) != entries || length(values) != entries) {
    fail("it ends before its weights do.")
  }
  if (length(readBin(con, "raw", 1L)) > 0L) {
    fail("it goes on after its weights.")
  }
  weights <- player_weights(gaps, values, network_size(fields$network), fail)
  new_evaluation(fields$network, weights, fields$config, fields$training)
}

# The size of a player file's header, from its line of digits.
read_header_size <- function(con, fail) {
  digits <- raw(0)
  repeat {
    byte <- readBin(con, "raw", 1L)
    if (length(byte) == 0L || length(digits) > 8L) {
      fail("its header's size is missing.")
    }
    if (byte == charToRaw("\n")) break
    digits <- c(digits, byte)
  }
  text <- rawToChar(digits)
  if (!grepl("^[0-9]{1,8}$", text)) fail("its header's size is missing.")
  size <- as.numeric(text)
  if (size < 2 || size > max_player_header_bytes) {
    fail(sprintf("its header of %s bytes is too large.", format_score(size)))
  }
  size
}

# The checked fields of a player file's header: the `network` (a
# design), its `config`, the number of weight `entries` and their kind of
# `values`, and what the `training` recorded.
player_fields <- function(header, fail) {
  if (!is.list(header) || !identical(header$format, player_file_format)) {
    fail("it is not a plumtide player file.")
  }
  if (!identical(header$version, player_file_version)) {
    fail(sprintf(paste("it is a player file of version %s; this version",
                       "of plumtide reads version %d."),
                 clean_text(format(header$version)[1]), player_file_version))
  }
  network <- design_from_fields(header$network, fail)
  config <- tryCatch(as_config(header$config), plumtide_error = function(e) {
    fail(paste("its configuration:", conditionMessage(e)))
  })
  weights <- header$weights
  size <- network_size(network)
  if (!is.list(weights) || !is_whole_number(weights$entries) ||
      weights$entries < 0 || weights$entries > size) {
    fail(sprintf("it must say how many of its %s weights it holds.",
                 format_score(size)))
  }
  if (!is_string(weights$values) ||
      !weights$values %in% c("int32", "float64")) {
    fail("its weights must be \"int32\" or \"float64\".")
  }
  training <- header$training %||% list()
  if (!is.list(training)) fail("its training record must be an object.")
  list(network = network, config = config, entries = weights$entries,
       values = weights$values, training = training)
}

# A network design from a header's fields, checked: its tile exponents
# told apart, the rows it was made for, whether it reads the queue, and
# its shapes (each of 2 to 6 cells, offsets within the largest board).
design_from_fields <- function(fields, fail) {
  bad <- function(what) fail(paste0("its network ", what, "."))
  if (!is.list(fields)) bad("is missing")
  if (!is_whole_number(fields$cap) || fields$cap < 1 || fields$cap > 30) {
    bad("must tell apart from 1 to 30 tile exponents")
  }
  if (!is_whole_number(fields$rows) || fields$rows < 1 ||
      fields$rows > max_rows) {
    bad(sprintf("must be made for 1 to %d rows", max_rows))
  }
  if (!is_flag(fields$queue)) bad("must say whether it reads the queue")
  shapes <- fields$shapes
  if (!is.list(shapes) || length(shapes) < 1L || length(shapes) > 64L ||
      is.null(names(shapes)) || any(!nzchar(names(shapes)))) {
    bad("must have from 1 to 64 named shapes")
  }
  shapes <- lapply(shapes, function(cells) {
    offsets <- if (is.list(cells)) unlist(cells) else NULL
    if (length(cells) < 2L || length(cells) > 6L ||
        !all(lengths(cells) == 2L) || !is_whole_numbers(offsets) ||
        any(offsets < 0) || any(offsets >= max_rows) ||
        anyDuplicated(matrix(offsets, ncol = 2L, byrow = TRUE))) {
      bad("has a shape that is not 2 to 6 distinct cells on a board")
    }
    matrix(as.integer(offsets), ncol = 2L, byrow = TRUE)
  })
  design <- network_design(fields$rows, shapes, fields$cap, fields$queue)
  if (network_size(design) > max_network_weights) {
    bad(sprintf("holds more than the %s weights a network may have",
                format_score(max_network_weights)))
  }
  design
}

# The weights of a network of `size` from the gaps between the entries
# kept and their values; refuses entries out of order or out of bounds
# and values that are not finite.
player_weights <- function(gaps, values, size, fail) {
  if (anyNA(gaps) || any(gaps < 1L)) {
    fail("its weights' entries are not in order.")
  }
  at <- cumsum(as.double(gaps))
  if (length(at) > 0L && at[[length(at)]] > size) {
    fail("its weights' entries go past the network's size.")
  }
  if (anyNA(values) || !all(is.finite(values))) {
    fail("its weights hold values that are not finite numbers.")
  }
  weights <- numeric(size)
  weights[at] <- as.double(values)
  weights
}
