# The game in the page's address: written after every move, read back
# through the checks a loaded file passes, refused when damaged or too big.

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

# The game the app holds after `moves` (every drop animated, so the last
# one is).
app_game <- function(config, seed, moves) {
  game <- new_game(config, seed)
  for (move in moves) {
    game <- if (move == 0) continue_game(game) else {
      drop_tile(game, move, animate = TRUE)
    }
  }
  game
}

test_that("a game's address holds its configuration, seed and moves", {
  game <- app_game(game_config(), 42, c(4, 4, 3))
  expect_identical(plumtide:::game_address(game),
                   "?game=1_6_7_3_64_u_0.5_2_2_42_443")
  cfg <- game_config(rows = 3, cols = 12, next_count = 2,
                     max_spawn_value = 8, spawn_distribution = "weighted_high",
                     spawn_weight_decay = 0.25, max_continues = 1,
                     continue_clear_rows = 1)
  expect_identical(plumtide:::game_address(new_game(cfg, -7)),
                   "?game=1_3_12_2_8_h_0.25_1_1_-7_")
})

test_that("an address brings back exactly the game it was written from", {
  cases <- list(
    list(game_config(), 42, integer(0)),
    list(game_config(), 42, c(4, 4, 3, 5, 1)),
    list(game_config(cols = 12, spawn_distribution = "weighted_low",
                     spawn_weight_decay = 0.3), -2147483647L,
         c(12, 11, 10, 1)),
    list(game_config(rows = 1, cols = 1, continue_clear_rows = 1), 3,
         c(1, 0, 1)),
    list(game_config(rows = 2, cols = 35), .Machine$integer.max,
         c(35, 35, 10, 1))
  )
  for (case in cases) {
    game <- app_game(case[[1]], case[[2]], case[[3]])
    address <- plumtide:::game_address(game)
    # the game as its moves replay (the last drop not animated: the page
    # shows it as it stands)
    played <- replay(case[[1]], case[[2]], case[[3]])
    expect_identical(address_game(address), played)
    # as a browser sends it, among other parameters
    expect_identical(
      address_game(paste0("?x=1&", substring(address, 2), "&y=")),
      played)
  }
})

test_that("an assisted game keeps its mark through its address", {
  game <- undo(undo(replay(game_config(), 42, c(4, 4, 3, 5))))
  attr(game, "assists")[["hints"]] <- 3L
  address <- plumtide:::game_address(game)
  expect_identical(address, "?game=1_6_7_3_64_u_0.5_2_2_42_44_3.2")
  expect_identical(address_game(address), game)
  expect_identical(attr(address_game(address), "assists"),
                   c(hints = 3L, undos = 2L))
})

test_that("an address without a game gives none", {
  for (search in list(NULL, "", "?", "?mocksearch=1", "?gam=1")) {
    expect_null(address_game(search))
  }
})

test_that("a damaged, impossible or oversized address is refused", {
  why <- function(problem) {
    paste("The game in the address cannot be restored:", problem)
  }
  damaged <- why("it is damaged (it does not have the fields of a game).")
  field <- why("it is damaged (a field is not what it should be).")
  long <- why("it is longer than the 1,100 characters the app reads.")
  base <- "?game=1_6_7_3_64_u_0.5_2_2_42_"
  # the package's limits on boards, and columns that fit one character
  too_big <- why(sprintf(paste(
    "it asks for a board larger than the app restores from an address",
    "(at most %d rows, 35 columns and %d next tiles)."),
    plumtide:::max_rows, plumtide:::max_next_count))
  rows <- plumtide:::max_rows + 1
  queue <- plumtide:::max_next_count + 1
  cases <- list(
    list("?game=", damaged),
    list("?game=abc", damaged),
    list("?game=2_6_7_3_64_u_0.5_2_2_42_1", damaged),
    list("?game=1_6_7_3_64_u_0.5_2_2_42", damaged),
    list("?game=1_6_7_3_64_u_0.5_2_2_42_1_1_1", damaged),
    list("?game=1_6_7_3_64_u_0.5_2_2_42_1_1", field),
    list("?game=1_6_7_3_64_u_0.5_2_2_42_1_-1.0", field),
    list(paste0(base, "4!"), field),
    list(paste0(base, "4A"), field),
    list("?game=1_6_7_3_64_x_0.5_2_2_42_1", field),
    list("?game=1_6_7_3_64_u_-1_2_2_42_1", field),
    list("?game=1_6.5_7_3_64_u_0.5_2_2_42_1", field),
    list("?game=1_6_7_3_64_u_0.5_2_2_12345678901_1", field),
    list("?game=1_6_7_3_64_u_0.5_2_2_4%202_1", field),
    list(sprintf("?game=1_%d_7_3_64_u_0.5_2_2_42_", rows), too_big),
    list("?game=1_6_36_3_64_u_0.5_2_2_42_", too_big),
    list(sprintf("?game=1_6_7_%d_64_u_0.5_2_2_42_", queue), too_big),
    list("?game=1_6_7_0_64_u_0.5_2_2_42_", why(paste(
      "its configuration is invalid: `next_count` must be from 1 to 100,",
      "not 0."))),
    list("?game=1_6_7_3_64_u_0.5_2_9_42_", why(paste(
      "its configuration is invalid: `continue_clear_rows` must be from 1",
      "to `rows` (6), not 9."))),
    list("?game=1_6_7_3_64_u_0.5_2_2_4294967296_", why(
      "its seed is invalid: `seed` must be a single whole number")),
    list(paste0(base, "8"), why(paste(
      "Move 1 (column 8) cannot be played: column is outside the board."))),
    list(paste0(base, "0"), why(paste(
      "Move 1 (continue) cannot be played: Game is not over."))),
    list("?game=1_1_2_3_64_u_0.5_2_1_42_11", why(paste(
      "Move 2 (column 1) cannot be played: Column is full."))),
    list(paste0(base, strrep("1", 1100)), long),
    list(paste0(base, strrep("1", 1001)), why(
      "it holds 1,001 moves, more than the 1,000 the app replays.")),
    list(paste0("?pad=", strrep("x", 9000), "&game=1"), long)
  )
  for (case in cases) {
    expect_error(address_game(case[[1]]), case[[2]],
                 fixed = TRUE, class = "plumtide_address_error")
  }
})

test_that("an address is read in time bounded by its length", {
  # the longest history an address may hold, on the largest board it may
  # ask for, replays without trouble; one move more is not written
  cfg <- game_config(rows = plumtide:::max_rows, cols = 35,
                     next_count = plumtide:::max_next_count,
                     max_continues = 0)
  moves <- rep(1:35, length.out = 1001)
  game <- new_game(cfg, 1)
  for (move in moves[1:1000]) game <- drop_tile(game, move)
  address <- plumtide:::game_address(game)
  expect_lte(nchar(address), 1106)
  expect_identical(game_moves(address_game(address)),
                   moves[1:1000])
  expect_identical(plumtide:::game_address(drop_tile(game, 1)), "")
})

test_that("a game too big for an address gets none, and the page none", {
  wide <- new_game(game_config(rows = 2, cols = 36), 1)
  expect_identical(plumtide:::game_address(wide), "")
  state <- decode(plumtide:::state_message(wide))$state
  expect_identical(state$address, "")
})

# An address of the default game of seed 42 with a byte sent as `%XX`
# put in at each place a field may be damaged: the version, a setting, the
# seed, the moves, the assists and the signature.
encoded_byte_addresses <- function(byte) {
  code <- sprintf("%%%02X", byte)
  c(paste0("?game=", code, "1_6_7_3_64_u_0.5_2_2_42_443"),
    paste0("?game=1", code, "_6_7_3_64_u_0.5_2_2_42_443"),
    paste0("?game=1_6_7_3_64_u_0.5", code, "_2_2_42_443"),
    paste0("?game=1_6_7_3_64_", code, "_0.5_2_2_42_443"),
    paste0("?game=1_6_7_3_64_u_0.5_2_2_4", code, "2_443"),
    paste0("?game=1_6_7_3_64_u_0.5_2_2_42_44", code, "3"),
    paste0("?game=1_6_7_3_64_u_0.5_2_2_42_443", code),
    paste0("?game=1_6_7_3_64_u_0.5_2_2_42_443_1.", code),
    paste0("?game=1_6_7_3_64_u_0.5_2_2_42_443&sig=", code),
    paste0("?", code, "game=1_6_7_3_64_u_0.5_2_2_42_443"),
    paste0("?game", code, "=1_6_7_3_64_u_0.5_2_2_42_443"),
    paste0("?x=", code, "&game=1_6_7_3_64_u_0.5_2_2_42_443"),
    paste0("?game=1_6_7_3_64_u_0.5_2_2_42_443&x=", code))
}

test_that("an address R cannot decode is refused, never an error of R's", {
  unreadable <- paste("The game in the address cannot be restored: it is",
                      "damaged (it is not readable text).")
  # %FF (not UTF-8) and %00 (a nul, which R strings cannot hold) at every
  # place: 26 addresses
  for (search in c(encoded_byte_addresses(0xFF),
                   encoded_byte_addresses(0x00))) {
    start <- plumtide:::app_start(game_config(rows = 3, cols = 4), 7, search)
    expect_identical(start$game, new_game(game_config(rows = 3, cols = 4), 7))
    message <- decode(start$message)
    expect_identical(message$kind, "refused")
    expect_match(message$message, "A new game has started.$")
  }
  for (search in c("?game=1_6_7_3_64_u_0.5_2_2_42_44%FF3",
                   "?game=1_6_7_3_64_u_0.5_2_2_42_443%00",
                   "?game=1_6_7_3_64_u_0.5_2_2_42_44%C3%283",
                   "?game=1_6_7_3_64_u_0.5_2_2_42_443%0A",
                   "?game=1_6_7_3_64_u_0.5_2_2_42_443&sig=%7F",
                   "?game=1_6_7_3_64_u_0.5_2_2_42_4\xff43")) {
    expect_error(address_game(search), unreadable, fixed = TRUE,
                 class = "plumtide_address_error")
  }
  # a query string that is itself not UTF-8, as a forged client could send
  bad <- "?game=1_6_7_3_64_u_0.5_2_2_42_4\xff43"
  start <- plumtide:::app_start(game_config(), 7, bad)
  expect_identical(start$game, new_game(game_config(), 7))
  expect_identical(decode(start$message)$message,
                   paste(unreadable, "A new game has started."))
})

test_that("no address, however hostile, ends a tab's start", {
  # every byte, encoded, at every place; cut and spliced addresses; and
  # random bytes: each gives a game, and a message or none
  set.seed(28)
  good <- "?game=1_6_7_3_64_u_0.5_2_2_42_443_1.0&sig=0123456789abcdef"
  cuts <- vapply(seq_len(nchar(good)), function(i) substr(good, 1, i), "")
  spliced <- vapply(1:60, function(i) {
    at <- sort(sample(nchar(good), 2))
    paste0(substr(good, 1, at[1]), substr(good, at[2], nchar(good)),
           substr(good, at[1], at[2]))
  }, "")
  noise <- vapply(1:60, function(i) {
    bytes <- as.raw(sample(1:255, sample(1:40, 1), replace = TRUE))
    paste0("?game=", rawToChar(bytes))
  }, "")
  # every byte at three places (a setting, the moves, the signature), and
  # at every place the bytes that mean something in an address or to R
  three <- function(byte) encoded_byte_addresses(byte)[c(4, 6, 9)]
  special <- c(0x00, 0x0A, 0x22, 0x25, 0x26, 0x27, 0x2B, 0x3D, 0x5C, 0x5F,
               0x7F, 0x80, 0xC0, 0xFF)
  cases <- c(unlist(lapply(0:255, three)),
             unlist(lapply(special, encoded_byte_addresses)), cuts, spliced,
             noise)
  expect_gt(length(cases), 1000)
  cfg <- game_config(rows = 3, cols = 4)
  for (search in cases) {
    start <- plumtide:::app_start(cfg, 7, search)
    expect_s3_class(start$game, "plumtide_game")
    if (!is.null(start$message)) {
      expect_true(decode(start$message)$kind %in% c("refused", "notice"))
    }
    expect_true(is.logical(start$verified))
  }
})

test_that("a tab starts from its address, or says why it cannot", {
  cfg <- game_config(rows = 3, cols = 4)
  saved <- app_game(game_config(), 42, c(4, 4, 3))
  start <- plumtide:::app_start(cfg, 7, plumtide:::game_address(saved))
  expect_identical(start$game, replay(game_config(), 42, c(4, 4, 3)))
  expect_identical(decode(start$message), list(
    kind = "notice",
    message = paste("Restored the game in the address: seed 42, 3 moves.",
                    "The address was not written by this app, so if the",
                    "game ends here it joins the best scores marked",
                    "unverified.")))
  expect_false(start$verified)

  start <- plumtide:::app_start(cfg, 7, "?game=1_6_7_3_64_u_0.5_2_2_42_8")
  expect_identical(start$game, new_game(cfg, 7))
  expect_identical(decode(start$message), list(
    kind = "refused",
    message = paste("The game in the address cannot be restored: Move 1",
                    "(column 8) cannot be played: column is outside the",
                    "board. A new game has started.")))

  start <- plumtide:::app_start(cfg, 7, "")
  expect_identical(start$game, new_game(cfg, 7))
  expect_null(start$message)
})

test_that("the server restores the game in the page's address", {
  saved <- app_game(game_config(rows = 3, cols = 4), 9, c(1, 2))
  key <- plumtide:::app_key()
  restore <- function(search, run) {
    session <- shiny::MockShinySession$new()
    session$clientData <- list(url_search = search)
    sent <- list()
    keep <- function(session, message) {
      sent[[length(sent) + 1L]] <<- decode(message)
    }
    shiny::testServer(plumtide:::app_server(game_config(), 1, send = keep), {
      expect_identical(session$env$game, replay(saved$config, 9, c(1, 2)))
      expect_identical(vapply(sent, `[[`, "", "kind"),
                       c("setup", "state", "notice", "scores"))
      session$setInputs(action = list(type = "drop", column = 3L))
      expect_identical(session$env$game, app_game(saved$config, 9, 1:3))
      run(sent)
    }, session = session)
  }
  # a signed address: what follows is signed with the app's key
  restore(plumtide:::game_address(saved, key), function(sent) {
    expect_identical(sent[[2]]$state$address,
                     plumtide:::game_address(saved, key))
    expect_match(sent[[5]]$state$address,
                 "^[?]game=1_3_4_3_64_u_0.5_2_2_9_123&sig=[0-9a-f]{32}$")
    expect_true(plumtide:::read_address(sent[[5]]$state$address,
                                        key)$signed)
  })
  # an unsigned one: nothing that follows is signed
  restore(plumtide:::game_address(saved), function(sent) {
    expect_identical(sent[[2]]$state$address,
                     plumtide:::game_address(saved))
    expect_identical(sent[[5]]$state$address,
                     "?game=1_3_4_3_64_u_0.5_2_2_9_123")
  })
})

# --- signed addresses --------------------------------------------------------

test_that("the app signs its addresses and knows its own signature", {
  key <- as.raw(1:32)
  game <- undo(replay(game_config(), 42, c(4, 4, 3, 5)))
  value <- "1_6_7_3_64_u_0.5_2_2_42_443_0.1"
  address <- plumtide:::game_address(game, key)
  mac <- openssl::sha256(charToRaw(value), key = key)
  expect_identical(address, paste0(
    "?game=", value, "&sig=",
    paste(as.character(unclass(mac))[1:16], collapse = "")))
  read <- plumtide:::read_address(address, key)
  expect_identical(read$game, address_game(address))
  expect_true(read$signed)
  # as a browser sends it, among other parameters
  expect_true(plumtide:::read_address(paste0("?a=1&", substring(address, 2),
                                             "&b="), key)$signed)

  sig <- sub(".*&sig=", "", address)
  altered <- list(
    paste0("?game=", value),                          # no signature
    sub("_0.1&", "&", address, fixed = TRUE),         # the undo taken off
    sub("_443_", "_442_", address, fixed = TRUE),     # a move changed
    sub("sig=.", "sig=0", address),                   # the signature
    paste0("?game=", value, "&sig=", toupper(sig)),
    paste0("?game=", value, "&sig=", substr(sig, 1, 31)),
    paste0(address, "0")
  )
  for (search in altered) {
    read <- plumtide:::read_address(search, key)
    expect_false(read$signed, info = search)
  }
  # another key, or none
  expect_false(plumtide:::read_address(address, as.raw(32:1))$signed)
  expect_false(plumtide:::read_address(address, NULL)$signed)
})

test_that("a tab restored from its own address stays verified", {
  key <- as.raw(1:32)
  cfg <- game_config(rows = 3, cols = 4)
  saved <- app_game(game_config(), 42, c(4, 4, 3))
  start <- plumtide:::app_start(cfg, 7, plumtide:::game_address(saved, key),
                                key)
  expect_true(start$verified)
  expect_identical(decode(start$message)$message,
                   "Restored the game in the address: seed 42, 3 moves.")
  start <- plumtide:::app_start(cfg, 7, plumtide:::game_address(saved), key)
  expect_false(start$verified)
  expect_true(plumtide:::app_start(cfg, 7, "", key)$verified)
})

test_that("the key is made once, kept from others and never rewritten", {
  folder <- local_data_dir()
  path <- file.path(folder, "app-key")
  key <- plumtide:::app_key(path)
  expect_identical(length(key), 32L)
  expect_identical(readBin(path, "raw", 100), key)
  if (.Platform$OS.type == "unix") {
    expect_identical(format(file.mode(path)), "600")
  }
  # read again from the file, as another process would
  rm(list = path, envir = plumtide:::app_keys)
  expect_identical(plumtide:::app_key(path), key)
  # a key in place is never replaced
  plumtide:::make_key(path)
  expect_identical(readBin(path, "raw", 100), key)
  # a file that is not a key is set aside, and a new key made
  other <- file.path(folder, "other-key")
  writeLines("not a key", other)
  made <- plumtide:::app_key(other)
  expect_identical(length(made), 32L)
  expect_false(identical(made, key))
  aside <- list.files(folder, pattern = "^other-key[.].*unreadable$",
                      full.names = TRUE)
  expect_identical(readLines(aside), "not a key")
})

test_that("without a key the app plays on, unsigned", {
  folder <- local_data_dir()
  # a data folder that is a file cannot hold a key
  blocked <- file.path(folder, "file")
  writeLines("x", blocked)
  expect_message(key <- plumtide:::app_key(file.path(blocked, "app-key")),
                 "the app does not sign its addresses")
  expect_null(key)
  expect_identical(plumtide:::game_address(new_game(game_config(), 1), key),
                   "?game=1_6_7_3_64_u_0.5_2_2_1_")
})
