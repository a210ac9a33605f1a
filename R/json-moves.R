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

# The JSON value in `text` (UTF-8, checked by check_json_size()), with the
# moves arrays read apart when `moves_at(value)` finds in the parsed rest
# exactly one place for each (see put_back_moves()); else, and when the
# rest does not parse, the whole text parsed, so that a refusal is the
# parser's own. `parse(text)` is the parser.
parse_json_moves <- function(text, parse, moves_at) {
  arrays <- moves_arrays(text)
  if (is.null(arrays)) return(parse(text))
  value <- tryCatch(parse(arrays$rest), error = function(e) NULL)
  if (is.null(value)) return(parse(text))
  put_back_moves(value, arrays$moves, moves_at) %||% parse(text)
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
  moves <- numbers_between(bytes, open, close)
  if (is.null(moves)) return(NULL)
  # the rest: everything but what lies between each array's brackets
  from <- c(1L, close)
  kept <- c(open, length(bytes)) - from + 1L
  rest <- rawToChar(bytes[sequence(kept, from = from)])
  Encoding(rest) <- "UTF-8"
  list(moves = moves, rest = rest)
}

# The whole numbers in the arrays of `bytes` that run from each `open` to
# each `close` bracket (in order, apart; see moves_array_pattern): an
# integer vector for each array. NULL unless every array is a JSON array
# of whole numbers of at most 9 digits, which are read exactly.
numbers_between <- function(bytes, open, close) {
  size <- close - open + 1L
  arrays <- bytes[sequence(size, from = open)]
  # in the arrays, the only bytes from 0x30 to 0x3f are digits
  digits <- which((arrays & as.raw(0xf0)) == as.raw(0x30))
  n <- length(digits)
  # runs of consecutive digits are the numbers
  gap <- digits[-1L] != digits[-n] + 1L
  starts <- digits[c(TRUE, gap)]
  longer <- digits[c(gap, TRUE)] - starts
  if (n == 0L) starts <- longer <- integer(0)
  array <- findInterval(starts, cumsum(c(1L, size)))
  if (!plain_arrays(arrays, starts, longer, array, size)) return(NULL)
  value <- as.integer(arrays[starts]) - 48L
  for (k in seq_len(max(longer, 0L))) {
    more <- longer >= k
    value[more] <- value[more] * 10L +
      (as.integer(arrays[starts[more] + k]) - 48L)
  }
  split_by_group(value, array, length(open))
}

# Whether the arrays (`size` bytes each, one after another in `arrays`)
# whose numbers start at `starts`, `longer` digits past one, in `array`,
# are JSON: no number over 9 digits or with a leading zero, and a single
# comma between each two numbers of an array, none elsewhere.
plain_arrays <- function(arrays, starts, longer, array, size) {
  if (any(longer > 8L) || any(longer > 0L & arrays[starts] == as.raw(0x30))) {
    return(FALSE)
  }
  commas <- which(arrays == as.raw(0x2c))
  # the number each comma follows (in order), which must be followed by
  # another in the same array (so the comma lies in that array too), each
  # number by one comma at most
  after <- findInterval(commas, starts)
  m <- length(after)
  arrays_with_numbers <- sum(tabulate(array, length(size)) > 0L)
  m == length(starts) - arrays_with_numbers &&
    all(after > 0L) && all(after[-1L] != after[-m]) &&
    all(after < length(starts)) &&
    all(array[after] == array[after + 1L])
}

# `x` split by `group` (whole numbers from 1 to `groups`, in order) into a
# list of `groups` vectors, empty ones included.
split_by_group <- function(x, group, groups) {
  f <- structure(group, levels = as.character(seq_len(groups)),
                 class = "factor")
  unname(split(x, f))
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
