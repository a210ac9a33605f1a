# Reading the moves of long games quickly. A game's moves are most of its
# file (a best-score file at its limits holds 625,000 of them), and the
# JSON parser makes one R value of each. Arrays of plain whole numbers
# under the key "moves", as the package writes them, are cut out of the
# text before parsing and read all at once as bytes; the parser reads the
# rest, and the moves go back where the file keeps them. Anything else (a
# move written otherwise, a "moves" key where no moves belong) leaves the
# whole file to the parser, so what a file means never depends on the
# quick road.

# A "moves" key and its array, which holds only digits, commas and JSON's
# white space; the array is the pattern's one group. Whether the array is
# JSON (numbers apart by single commas, no leading zeros) is checked after
# (see numbers_between()).
moves_array_pattern <- local({
  space <- "[ \t\n\r]*+"
  paste0('"moves"', space, ":", space, "(\\[[0-9,", " \t\n\r", "]*+\\])")
})

# A JSON string, its escapes honoured, as the parser reads one.
json_string_pattern <- '"[^"\\\\]*+(?:\\\\.[^"\\\\]*+)*+"'

# The JSON value in `text` (UTF-8), with the moves arrays read apart when
# `moves_at(value)` finds in the parsed rest exactly one place for each
# (see put_back_moves()); else, and when the rest does not parse, the
# whole text parsed, so that a refusal is the parser's own. `parse(text)`
# is the parser; `check(text, more_values)` refuses a text too large or
# deep for it (see check_json_size()), and is given the rest and the
# values cut out of it, which mean as much as the whole text.
parse_json_moves <- function(text, parse, moves_at,
                             check = function(text, more_values) NULL) {
  whole <- function() {
    check(text, 0)
    parse(text)
  }
  arrays <- moves_arrays(text)
  if (is.null(arrays)) return(whole())
  check(arrays$rest, sum(pmax(lengths(arrays$moves) - 1L, 0L)))
  value <- tryCatch(parse(arrays$rest), error = function(e) NULL)
  if (is.null(value)) return(whole())
  put_back_moves(value, arrays$moves, moves_at) %||% whole()
}

# The moves arrays of `text` that stand as values (their key is a string
# of the JSON, not text inside one): a list of the `moves` (integer
# vectors, in the order of the text) and the `rest` of the text, each
# array emptied to "[]". NULL when there is none.
moves_arrays <- function(text) {
  found <- gregexpr(moves_array_pattern, text, perl = TRUE, useBytes = TRUE)
  found <- found[[1L]]
  if (found[[1L]] == -1L) return(NULL)
  strings <- gregexpr(json_string_pattern, text, perl = TRUE,
                      useBytes = TRUE)[[1L]]
  keyed <- found %in% strings
  if (!any(keyed)) return(NULL)
  open <- attr(found, "capture.start")[keyed, 1L]
  close <- open + attr(found, "capture.length")[keyed, 1L] - 1L
  bytes <- charToRaw(text)
  # the rest: everything but what lies between each array's brackets
  from <- c(1L, close)
  kept <- c(open, length(bytes)) - from + 1L
  rest <- bytes[sequence(kept, from = from)]
  moves <- numbers_between(bytes, open, close, rest)
  if (is.null(moves)) return(NULL)
  rest <- rawToChar(rest)
  Encoding(rest) <- "UTF-8"
  list(moves = moves, rest = rest)
}

# The whole numbers in the arrays of `bytes` that run from each `open` to
# each `close` bracket (in order, apart, each after its key; see
# moves_array_pattern), `rest` being the bytes outside them (the brackets
# kept): an integer vector for each array. NULL unless every array is
# written as the package writes moves, or compactly: numbers of at most 9
# digits without leading zeros, apart by a comma and at most one space
# ("[1, 2]", "[1,2]", "[]"). Other JSON (white space elsewhere) is left to
# the parser.
numbers_between <- function(bytes, open, close, rest) {
  commas <- which(bytes == as.raw(0x2cL))
  array <- findInterval(commas, open)
  inside <- commas < c(0L, close)[array + 1L]
  commas <- commas[inside]
  array <- array[inside]
  spaced <- bytes[commas + 1L] == as.raw(0x20L)
  # below the digits lie only commas and white space: in the arrays, all
  # of it must be the commas and the one space after some of them
  below <- sum(bytes < as.raw(0x30L)) - sum(rest < as.raw(0x30L))
  if (below != length(commas) + sum(spaced)) return(NULL)
  # so each number ends before a comma or its array's closing bracket, and
  # reads back to the bracket, comma or space before it
  inner <- numbers_ending_at(bytes, commas - 1L)
  last <- numbers_ending_at(bytes, close - 1L)
  empty <- close - open == 1L
  if (anyNA(inner) || anyNA(last[!empty])) return(NULL)
  count <- tabulate(array, length(open))
  before <- cumsum(count) - count
  lapply(seq_along(open), function(k) {
    if (empty[[k]]) return(integer(0))
    c(inner[before[[k]] + seq_len(count[[k]])], last[[k]])
  })
}

# The whole numbers whose last digit lies at each of `stops` in `bytes`,
# each read back over its digits to the byte before them (at least the
# third of `bytes`, and followed by another). NA where there is no digit,
# or more than 9, or a number of several digits starts with 0. Numbers of
# one or two digits (a game's moves) are looked up by the three bytes that
# end them; longer ones are read digit by digit.
numbers_ending_at <- function(bytes, stops) {
  at <- sequence(rep.int(4L, length(stops)), from = stops - 2L)
  windows <- readBin(bytes[at], "integer", n = length(stops), size = 4L,
                     endian = "little")
  value <- short_numbers$values[match(bitwAnd(windows, 0xffffffL),
                                      short_numbers$keys)]
  longer <- which(is.na(value))
  value[longer] <- read_numbers_back(bytes, stops[longer])
  value
}

# The three bytes that end a number of one or two digits, as a key (the
# first byte lowest), and the number: one digit after a bracket, comma or
# space (the byte before that can be any), or two without a leading zero
# after one of those.
short_numbers <- local({
  apart <- as.integer(charToRaw("[, "))
  one <- expand.grid(any = 0:255, apart = apart, digit = 0:9)
  two <- expand.grid(apart = apart, tens = 1:9, digit = 0:9)
  list(keys = c(one$any + 256L * one$apart + 65536L * (48L + one$digit),
                two$apart + 256L * (48L + two$tens) +
                  65536L * (48L + two$digit)),
       values = c(one$digit, 10L * two$tens + two$digit))
})

# As numbers_ending_at(), digit by digit.
read_numbers_back <- function(bytes, stops) {
  value <- rep(NA_integer_, length(stops))
  digit <- as.integer(bytes[stops]) - 48L
  live <- which(digit >= 0L & digit <= 9L)
  value[live] <- digit[live]
  first <- value
  power <- 1L
  for (k in 1:9) {
    digit <- as.integer(bytes[stops[live] - k]) - 48L
    more <- digit >= 0L & digit <= 9L
    live <- live[more]
    if (length(live) == 0L) break
    if (k == 9L) {
      value[live] <- NA_integer_
      break
    }
    power <- power * 10L
    value[live] <- value[live] + digit[more] * power
    first[live] <- digit[more] + 10L
  }
  # a number of one digit keeps that digit as its first; one of several
  # has it marked (plus 10), and may not start with 0
  value[first %in% 10L] <- NA_integer_
  value
}

# `value` with each of `moves` put where `moves_at(value)` says the file's
# moves are: a list of index paths (integer vectors, as `[[` takes them),
# one for each "moves" key where a file of its kind keeps moves. NULL when
# those places are not exactly the arrays read apart, emptied, in order.
put_back_moves <- function(value, moves, moves_at) {
  places <- moves_at(value)
  if (length(places) != length(moves)) return(NULL)
  for (i in seq_along(places)) {
    if (!identical(value[[places[[i]]]], list())) return(NULL)
    value[[places[[i]]]] <- moves[[i]]
  }
  value
}

# The places of the "moves" keys of a JSON object (as index paths), none
# when `value` is not one.
object_moves <- function(value) {
  if (!is.list(value) || is.null(names(value))) return(list())
  as.list(which(names(value) == "moves"))
}

# Where a game file keeps its moves: its "moves" key.
game_file_moves <- object_moves

# Where a best-score file keeps moves: the "moves" key of each of its
# entries.
scores_file_moves <- function(value) {
  if (!is.list(value) || is.null(names(value))) return(list())
  at <- which(names(value) == "entries")
  if (length(at) != 1L || !is.list(value[[at]])) return(list())
  places <- lapply(seq_along(value[[at]]), function(i) {
    lapply(object_moves(value[[at]][[i]]), function(m) c(at, i, m))
  })
  unlist(places, recursive = FALSE)
}
