# The game in the page's address: the configuration, seed and moves in one
# query parameter, so that a reload, another tab or another computer
# running the app brings the game back, and a link shares it.
#
# The parameter `game` holds fields separated by "_": the format's version
# (1), the eight settings of game_config() in their order (the spawn
# distribution as a letter: u, l or h for uniform, low or high), the
# seed, then the moves, one character each: 0 for a continue, 1 to 9 and
# a to z for columns 1 to 35. The default game of seed 42 after drops
# into columns 4, 4 and 3: `?game=1_6_7_3_64_u_0.5_2_2_42_443`. A game
# played with help (see undo()) has a twelfth field, the hints and undos
# used: `..._443_1.2`.

address_version <- "1"

# What the app replays from an address or an uploaded file, so that
# reading either takes no more than about 100 ms on any board (a move
# replays in 0.05 to 0.07 ms, a little more on large boards): at most
# 1,000 moves, in an address of at most 1,100 characters; and the largest
# board and queue (a column must fit in one character).
# (A function, as the package's limits are defined in a later file.)
address_limits <- function() {
  list(length = 1100L, moves = 1000L, rows = max_rows,
       cols = min(max_cols, 35L), next_count = max_next_count)
}

address_move_chars <- c(0:9, letters)

# The spawn distributions' letters, in the order of spawn_distributions.
address_distributions <- c(uniform = "u", weighted_low = "l",
                           weighted_high = "h")

# The query string (`?game=...`) that holds `game`, or "" for a game that
# does not fit in an address (a board or a history beyond the limits).
# With a `key`, the app's, the address is signed: `&sig=` and the
# signature of the `game` parameter follow.
game_address <- function(game, key = NULL) {
  config <- game$config
  moves <- game_moves(game)
  if (!address_fits(config) ||
      length(moves) > address_limits()$moves) {
    return("")
  }
  value <- paste(c(
    address_version,
    config$rows, config$cols, config$next_count, config$max_spawn_value,
    address_distributions[[config$spawn_distribution]],
    format(config$spawn_weight_decay, digits = 15),
    config$max_continues, config$continue_clear_rows,
    attr(game, "seed"),
    paste(address_move_chars[moves + 1L], collapse = ""),
    address_assists(game)
  ), collapse = "_")
  if (nchar(value) > address_limits()$length) return("")
  paste0("?game=", value,
         if (!is.null(key)) paste0("&sig=", address_signature(value, key)))
}

# The hints and undos used in `game` as "hints.undos", or nothing for a
# game played without help.
address_assists <- function(game) {
  assists <- game_assists(game)
  if (all(assists == 0L)) return(NULL)
  paste(assists, collapse = ".")
}

# Whether a configuration is within what an address may ask for.
address_fits <- function(config) {
  limits <- address_limits()
  config$rows <= limits$rows && config$cols <= limits$cols &&
    config$next_count <= limits$next_count
}

# The game of a page's query string and whether this app signed it with
# `key`: list(game, signed), or NULL when the address holds no game.
read_address <- function(search, key = NULL) {
  params <- address_params(search)
  value <- params[["game"]]
  if (is.null(value)) return(NULL)
  game <- game_from_address(address_fields(value))
  list(game = game, signed = address_signed(value, params[["sig"]], key))
}

# The parameters of a query string, decoded, their names and values
# checked to be text without control characters. Anything R cannot decode
# (a "%00", bytes that are not UTF-8) is refused as damaged, never left to
# an error of R's own.
address_params <- function(search) {
  if (!is_string(search) || !nzchar(search)) return(list())
  if (nchar(search, type = "bytes") > address_limits()$length + 200L) {
    address_abort(sprintf("it is longer than the %s characters the app reads.",
                          format_score(address_limits()$length)))
  }
  params <- tryCatch(shiny::parseQueryString(search), error = function(e) NULL)
  readable <- is.list(params) &&
    all(vapply(c(list(names(params)), params), function(x) {
      all(vapply(x, is_plain_text, logical(1)))
    }, logical(1)))
  if (!readable) {
    address_abort("it is damaged (it is not readable text).")
  }
  params
}

# The fields of a `game` parameter: list(config, seed, moves, assists),
# unchecked beyond their shape.
address_fields <- function(value) {
  if (!is_string(value) ||
      nchar(value, type = "bytes") > address_limits()$length) {
    address_abort(sprintf("it is longer than the %s characters the app reads.",
                          format_score(address_limits()$length)))
  }
  parts <- strsplit(value, "_", fixed = TRUE)[[1]]
  if (endsWith(value, "_")) parts <- c(parts, "")
  if (!length(parts) %in% 11:12 || parts[1] != address_version) {
    address_abort("it is damaged (it does not have the fields of a game).")
  }
  assists <- if (length(parts) == 12) parts[12] else "0.0"
  whole <- grepl("^-?[0-9]{1,10}$", parts[c(2:5, 8:10)])
  decay <- grepl("^[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?$", parts[7])
  distribution <- match(parts[6], address_distributions)
  moves <- match(strsplit(parts[11], "")[[1]], address_move_chars) - 1L
  if (length(moves) > address_limits()$moves) {
    address_abort(sprintf(
      "it holds %s moves, more than the %s the app replays.",
                          format_score(length(moves)),
                          format_score(address_limits()$moves)))
  }
  if (!all(whole) || !decay || is.na(distribution) || anyNA(moves) ||
      !grepl("^[0-9]{1,6}[.][0-9]{1,6}$", assists)) {
    address_abort("it is damaged (a field is not what it should be).")
  }
  numbers <- as.numeric(parts[c(2:5, 8:9)])
  config <- list(
    rows = numbers[1], cols = numbers[2], next_count = numbers[3],
    max_spawn_value = numbers[4],
    spawn_distribution = names(address_distributions)[distribution],
    spawn_weight_decay = as.numeric(parts[7]),
    max_continues = numbers[5], continue_clear_rows = numbers[6]
  )
  if (!address_fits(config)) {
    address_abort(sprintf(paste(
      "it asks for a board larger than the app restores from an address",
      "(at most %d rows, %d columns and %d next tiles)."),
      config_limit("rows"), config_limit("cols"),
      config_limit("next_count")))
  }
  assists <- as.integer(strsplit(assists, ".", fixed = TRUE)[[1]])
  list(config = config, seed = as.numeric(parts[10]), moves = moves,
       assists = c(hints = assists[1], undos = assists[2]))
}

# The game of an address's fields, checked and replayed as untrusted
# fields are (the limits included), with the assisted mark it carries.
game_from_address <- function(fields) {
  game <- tryCatch(
    game_from_fields(fields[c("config", "seed", "moves")],
                     source = "the address"),
    plumtide_record_error = function(e) address_abort(e$problem)
  )
  if (any(fields$assists > 0L)) attr(game, "assists") <- fields$assists
  game
}

config_limit <- function(name) address_limits()[[name]]

address_abort <- function(problem) {
  stop(address_error(problem))
}

# The refusal of an address, built but not signalled.
address_error <- function(problem) {
  plumtide_condition(paste("The game in the address cannot be restored:",
                           problem),
                     problem = problem, class = "plumtide_address_error")
}

# Whether `x` is one string of UTF-8 text without control characters.
is_plain_text <- function(x) {
  is_string(x) && validUTF8(x) && !grepl("[[:cntrl:]]", x, useBytes = TRUE)
}

# --- signatures --------------------------------------------------------------

# The signature of a `game` parameter under the app's key: the first 16
# bytes of its HMAC-SHA256, as 32 hexadecimal digits.
address_signature <- function(value, key) {
  mac <- openssl::sha256(charToRaw(value), key = key)
  paste(as.character(unclass(mac))[1:16], collapse = "")
}

# Whether `sig` is the signature of `value` under `key` (FALSE without a
# key or a signature). Both sides are hashed before they are compared, so
# the time the comparison takes tells nothing about the signature.
address_signed <- function(value, sig, key) {
  if (is.null(key) || !is_string(sig) || !grepl("^[0-9a-f]{32}$", sig)) {
    return(FALSE)
  }
  expected <- address_signature(value, key)
  identical(openssl::sha256(expected), openssl::sha256(sig))
}
