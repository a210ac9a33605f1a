test_that("load_game() refuses missing files, folders and huge files", {
  dir <- withr::local_tempdir()
  missing <- file.path(dir, "nothing.json")
  expect_error(load_game(missing),
               paste0('Cannot load "', missing, '": the file does not exist.'),
               fixed = TRUE, class = "plumtide_error")
  expect_error(load_game(dir),
               paste0('Cannot load "', dir, '": it is a folder, not a file.'),
               fixed = TRUE)
  huge <- file.path(dir, "huge.json")
  con <- file(huge, "wb")
  seek(con, 16 * 1024^2 + 1, rw = "write")
  writeBin(as.raw(0x20), con)
  close(con)
  expect_error(load_game(huge), "at 16,777,218 bytes it is too large",
               fixed = TRUE)
  for (path in list(NA_character_, "", c("a", "b"), 1)) {
    expect_error(load_game(path), "`path` must be a single file name.",
                 fixed = TRUE)
    expect_error(save_game(new_game(seed = 1), path),
                 "`path` must be a single file name.", fixed = TRUE)
  }
})

test_that("a failed write leaves the previous file whole and no temporary file", {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "game.json")
  first <- replay(game_config(), 3, c(1, 2, 3))
  save_game(first, path)
  before <- readBin(path, "raw", file.size(path))
  record <- game_record(replay(game_config(), 3, c(1, 2, 3, 4, 5)))

  half_then_fail <- function(file, bytes) {
    writeBin(bytes[seq_len(length(bytes) %/% 2)], file)
    stop("No space left on device")
  }
  short <- function(file, bytes) writeBin(bytes[-length(bytes)], file)
  changed <- function(file, bytes) {
    text <- sub('"seed": 3', '"seed": 4', rawToChar(bytes), fixed = TRUE)
    writeBin(charToRaw(text), file)
  }
  cases <- list(
    list(half_then_fail, "writing failed: No space left on device"),
    list(short, paste("writing failed: the file came out short",
                      "(No space left on device?).")),
    list(changed, "the file written does not read back the same.")
  )
  for (case in cases) {
    expect_error(
      plumtide:::write_record(record, path, "Cannot save to",
                              write = case[[1]]),
      paste0('Cannot save to "', path, '": ', case[[2]]), fixed = TRUE,
      class = "plumtide_error"
    )
    expect_identical(readBin(path, "raw", file.size(path) + 1), before)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                     "game.json")
    expect_identical(load_game(path), first)
  }
  # the same record written normally replaces the file
  plumtide:::write_record(record, path, "Cannot save to")
  expect_identical(load_game(path), replay(game_config(), 3, 1:5))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "game.json")
  # a folder in the way is not replaced
  expect_error(save_game(first, dir),
               paste0('Cannot save to "', dir, '": it is a folder.'),
               fixed = TRUE)
})

test_that("a refused file is a plumtide_file_error with path, action, problem", {
  dir <- withr::local_tempdir()
  empty <- file.path(dir, "empty.json")
  file.create(empty)
  tampered <- file.path(dir, "tampered.json")
  save_game(replay(game_config(), 3, c(1, 2)), tampered)
  writeLines(sub('"seed": 3', '"seed": 2.5', readLines(tampered)), tampered)
  cases <- list(
    list(empty, "the file is empty."),
    list(tampered, paste("its seed is invalid: `seed` must be a single",
                         "whole number between -2147483647 and 2147483647,",
                         "not 2.5.")),
    list(file.path(dir, "none.json"), "the file does not exist.")
  )
  for (case in cases) {
    err <- tryCatch(load_game(case[[1]]), error = identity)
    expect_s3_class(err, c("plumtide_file_error", "plumtide_error"))
    expect_identical(err$path, case[[1]])
    expect_identical(err$action, "Cannot load")
    expect_identical(err$problem, case[[2]])
    expect_identical(conditionMessage(err),
                     paste0('Cannot load "', case[[1]], '": ', case[[2]]))
  }
  err <- tryCatch(save_game(new_game(seed = 1), file.path(dir, "no", "g.json")),
                  error = identity)
  expect_s3_class(err, "plumtide_file_error")
  expect_identical(err$action, "Cannot save to")
})

test_that("writing failures say what happened", {
  dir <- withr::local_tempdir()
  game <- new_game(seed = 1)
  long <- file.path(dir, strrep("a", 300))
  expect_error(save_game(game, long), paste0(
    'Cannot save to "', long, '": writing failed: File name too long.'),
    fixed = TRUE, class = "plumtide_file_error")
  blocker <- file.path(dir, "blocker")
  writeLines("a file", blocker)
  inside <- file.path(blocker, "game.json")
  expect_error(save_game(game, inside), paste0(
    'Cannot save to "', inside, '": "', blocker,
    '" is a file, not a folder (Not a directory).'),
    fixed = TRUE, class = "plumtide_file_error")
  # reading: the system's reasons, not "does not exist"
  expect_error(load_game(long), paste0(
    'Cannot load "', long, '": the file cannot be read (File name too long).'),
    fixed = TRUE, class = "plumtide_file_error")
  expect_error(load_game(inside), paste0(
    'Cannot load "', inside, '": the file cannot be read (Not a directory).'),
    fixed = TRUE, class = "plumtide_file_error")
  # a full disk: the system's own words
  full <- function(file, bytes) plumtide:::write_bytes("/dev/full", bytes)
  skip_if_not(file.exists("/dev/full"))
  path <- file.path(dir, "game.json")
  expect_error(
    plumtide:::write_record(game_record(game), path, "Cannot save to",
                            write = full),
    paste0('Cannot save to "', path, '": writing failed: No space left on ',
           "device."), fixed = TRUE)
  expect_false(file.exists(path))
})

test_that("only regular files are read, and none other is replaced", {
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  fifo <- file.path(dir, "pipe.json")
  skip_if_not(system2("mkfifo", fifo) == 0, "mkfifo is not available")
  game <- replay(game_config(), 3, c(1, 2))
  expect_error(load_game(fifo), paste0(
    'Cannot load "', fifo, '": it is a named pipe (FIFO), not a regular ',
    "file."), fixed = TRUE, class = "plumtide_file_error")
  expect_error(save_game(game, fifo), paste0(
    'Cannot save to "', fifo, '": it is a named pipe (FIFO), not a regular ',
    "file; it is not replaced."), fixed = TRUE, class = "plumtide_file_error")
  expect_identical(as.character(fs::file_info(fifo)$type), "FIFO")
  expect_error(load_game("/dev/zero"), "it is a device, not a regular file.",
               fixed = TRUE)
})

test_that("the nesting check reads JSON as the parser does", {
  dir <- withr::local_tempdir()
  fields <- game_file_fields(replay(game_config(rows = 3, cols = 3), 7, 1))
  # the file is one object; `extra` adds `levels` more levels below it
  nested <- function(levels, inner = "1") {
    path <- file.path(dir, "nested.json")
    text <- paste(readLines(write_json_fields(fields, path)), collapse = "\n")
    extra <- paste0(strrep("[", levels), inner, strrep("]", levels))
    writeLines(paste0('{"extra": ', extra, ",", substring(text, 2)), path)
    path
  }
  expect_s3_class(load_game(nested(15)), "plumtide_game")
  expect_error(load_game(nested(16)), "it is nested more than 16 levels deep.",
               fixed = TRUE, class = "plumtide_file_error")
  # far past the limit: refused before the parser, which would overflow
  expect_error(load_game(nested(30000)), "nested more than 16 levels deep",
               fixed = TRUE)
  # brackets inside strings (escaped quotes included) are text, not nesting
  inside <- paste0('"\\"', strrep("[", 40000), '\\\\"')
  expect_s3_class(load_game(nested(1, inside)), "plumtide_game")
  # and escapes end no string early: the brackets after one still count
  expect_error(load_game(nested(16, '"\\\\"')), "nested more than 16",
               fixed = TRUE)
})

test_that("the values of a file are counted as the parser reads them", {
  limit <- plumtide:::max_json_values
  refused <- function(text) {
    tryCatch({
      plumtide:::check_json_size(text, function(problem) stop(problem))
      NA_character_
    }, error = conditionMessage)
  }
  # every comma and bracket outside strings is a value's mark
  at_limit <- paste0("[", strrep("0,", limit - 2), "0]")
  expect_identical(refused(at_limit), NA_character_)
  expect_identical(refused(paste0("[", strrep("0,", limit - 1), "0]")),
                   sprintf(paste("it holds more than the %s values a",
                                 "plumtide file may hold."),
                           format(limit, big.mark = ",")))
  expect_match(refused(paste0("{", strrep("[],", limit %/% 3 + 1), "}")),
               "more than the .* values", fixed = FALSE)
  # those inside strings are text, escaped quotes and all
  inside <- paste0('["\\"', strrep(",[", limit), '"]')
  expect_identical(refused(inside), NA_character_)
  # multibyte text does not change the count
  accented <- paste0("[", strrep("\u00e9\u00e9,", limit - 1), "0]")
  expect_match(refused(enc2utf8(accented)), "more than the")
})

test_that("a game file means what it means to every JSON reader", {
  dir <- withr::local_tempdir()
  base <- game_file_fields(replay(game_config(rows = 2, cols = 2), 5,
                                  integer(0)))
  text <- as.character(jsonlite::toJSON(base, auto_unbox = TRUE,
                                        digits = NA, null = "null"))
  # the key of the moves written with an escape, and a decoy array of
  # moves in a field the reader ignores: jsonlite, like every reader, sees
  # no moves, and so does load_game()
  escaped <- sub('"moves":[]', '"mov\\u0065s":[], "note": {"moves": [1, 1, 2, 2]}',
                 text, fixed = TRUE)
  expect_false(identical(escaped, text))
  path <- file.path(dir, "escaped.json")
  writeBin(charToRaw(escaped), path)
  parsed <- jsonlite::fromJSON(path)
  expect_length(parsed$moves, 0)
  game <- load_game(path)
  expect_identical(game_moves(game), integer(0))
  expect_identical(game, replay(game_config(rows = 2, cols = 2), 5,
                                integer(0)))
  # an import of best scores reads them alike
  local_data_dir()
  cfg <- tiny_config(max_continues = 0)
  plumtide:::add_high_score(play_leftmost(cfg, 3))
  scores <- file.path(dir, "scores.json")
  export_scores(scores)
  local_data_dir()
  written <- paste(readLines(scores), collapse = "\n")
  hidden <- sub('"moves":', '"mov\\u0065s":', written, fixed = TRUE)
  writeLines(hidden, scores)
  expect_identical(jsonlite::fromJSON(scores)$entries$moves[[1]],
                   game_moves(play_leftmost(cfg, 3)))
  import_scores(scores)
  expect_identical(high_scores(cfg)$history[[1]],
                   game_moves(play_leftmost(cfg, 3)))
})

test_that("game files and exports are flushed to the disk, and their folder after the rename", {
  skip_on_os(c("windows", "mac"))
  skip_unless_processes()
  strace <- Sys.which("strace")
  if (!nzchar(strace)) {
    if (identical(Sys.getenv("CI"), "true")) stop("CI=true and strace is missing")
    skip("strace (Debian's strace package) is not installed")
  }
  dir <- normalizePath(withr::local_tempdir())
  lib <- dirname(find.package("plumtide"))
  script <- file.path(dir, "write.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    sprintf("options(plumtide.data_dir = %s)", deparse(file.path(dir, "data"))),
    "library(plumtide)",
    "game <- replay(game_config(rows = 2, cols = 2), 5, c(1, 2))",
    "cat('--- save\n', file = stderr())",
    sprintf("save_game(game, %s)", deparse(file.path(dir, "game.json"))),
    "cat('--- export\n', file = stderr())",
    sprintf("export_scores(%s)", deparse(file.path(dir, "scores.json")))),
    script)
  trace <- file.path(dir, "trace")
  status <- system2(strace, c("-f", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                              "-o", shQuote(trace),
                              file.path(R.home("bin"), "Rscript"),
                              shQuote(script)), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  calls <- readLines(trace)
  for (name in c("game.json", "scores.json")) {
    renamed <- grep(sprintf(paste0('rename(at2?)?[(](AT_FDCWD, )?"[^"]*[.]%s-',
                                   '[0-9]+-[^"]*[.]tmp", (AT_FDCWD, )?"%s/%s"'),
                            gsub(".", "[.]", name, fixed = TRUE), dir, name),
                    calls)
    expect_length(renamed, 1)
    temp <- sub('^[^"]*"([^"]+)".*$', "\\1", calls[renamed])
    synced <- grep("fsync[(][0-9]+<", calls)
    file_synced <- synced[grepl(paste0("<", temp, ">"), calls[synced],
                                fixed = TRUE)]
    folder_synced <- synced[grepl(paste0("<", dir, ">)"), calls[synced],
                                  fixed = TRUE)]
    expect_true(any(file_synced < renamed), label = name)
    expect_true(any(folder_synced > renamed), label = name)
  }
})

test_that("a symbolic link is written through to its target", {
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  real <- file.path(dir, "real")
  dir.create(real)
  target <- file.path(real, "game.json")
  game <- replay(game_config(), 3, c(1, 2))
  save_game(new_game(seed = 1), target)
  for (link_to in c(target, "real/game.json")) {
    link <- file.path(dir, "link.json")
    unlink(link)
    file.symlink(link_to, link)
    save_game(game, link)
    expect_identical(Sys.readlink(link), link_to)
    expect_identical(load_game(target), game)
    expect_identical(load_game(link), game)
    save_game(new_game(seed = 1), target)
  }
  # no temporary file is left in either folder
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE,
                                   recursive = TRUE)),
                   c("link.json", "real/game.json"))
})

test_that("leftover temporary files older than a day go on the next write", {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "game.json")
  stale <- file.path(dir, ".game.json-4242-1a2b3c.tmp")
  fresh <- file.path(dir, ".game.json-4243-4d5e6f.tmp")
  other <- file.path(dir, ".notes.tmp")
  for (file in c(stale, fresh, other)) writeLines("half", file)
  Sys.setFileTime(c(stale, other), Sys.time() - 2 * 86400)
  save_game(new_game(seed = 1), path)
  expect_false(file.exists(stale))
  expect_true(file.exists(fresh))
  expect_true(file.exists(other))
})

test_that("a file is read to its end, never by a size taken before", {
  # a file of the system whose size says 0 while it holds text
  status <- "/proc/self/status"
  skip_if_not(file.exists(status) && identical(file.size(status), 0))
  bytes <- plumtide:::read_file_bytes(status, "Cannot load")
  expect_gt(length(bytes), 100)
  expect_match(rawToChar(bytes), "^Name:")
})

test_that("readers of a file being replaced see it whole, in other processes", {
  skip_unless_processes()
  dir <- withr::local_tempdir()
  path <- file.path(dir, "game.json")
  lib <- dirname(find.package("plumtide"))
  save_game(replay(game_config(), 1, 1), path)
  stop_file <- file.path(dir, "stop")
  writer <- function(path, lib, stop_file, seed) {
    .libPaths(c(lib, .libPaths()))
    cfg <- plumtide::game_config(rows = 8, cols = 8)
    n <- 0L
    while (!file.exists(stop_file) && n < 2000L) {
      n <- n + 1L
      moves <- rep_len(1:8, 1 + n %% 40)
      plumtide::save_game(plumtide::replay(cfg, seed, moves), path)
    }
    n
  }
  writers <- lapply(1:2, function(i) {
    callr::r_bg(writer, list(path, lib, stop_file, i))
  })
  failures <- character(0)
  reads <- 0L
  deadline <- Sys.time() + 4
  while (Sys.time() < deadline) {
    result <- tryCatch(load_game(path), error = conditionMessage)
    if (is.character(result)) failures <- c(failures, result)
    reads <- reads + 1L
  }
  file.create(stop_file)
  for (w in writers) w$wait(30000)
  expect_gt(reads, 10)
  expect_true(all(vapply(writers, function(w) w$get_result(), 1L) > 0))
  expect_identical(failures, character(0))
})

test_that("a writer killed at any moment leaves a file that loads", {
  skip_unless_processes()
  dir <- withr::local_tempdir()
  path <- file.path(dir, "game.json")
  lib <- dirname(find.package("plumtide"))
  cfg <- game_config(rows = 8, cols = 8)
  save_game(new_game(cfg, 1), path)
  writer <- function(path, lib, ready) {
    .libPaths(c(lib, .libPaths()))
    cfg <- plumtide::game_config(rows = 8, cols = 8)
    file.create(ready)
    n <- 0L
    repeat {
      n <- n + 1L
      plumtide::save_game(plumtide::replay(cfg, 1, rep_len(1:8, n %% 50)),
                          path)
    }
  }
  for (i in 1:6) {
    ready <- file.path(dir, paste0("ready-", i))
    process <- callr::r_bg(writer, list(path, lib, ready))
    waited <- 0
    while (!file.exists(ready) && waited < 30) {
      Sys.sleep(0.02)
      waited <- waited + 0.02
    }
    Sys.sleep(0.05 + 0.07 * i)
    process$kill() # SIGKILL: no cleanup runs
    game <- load_game(path)
    expect_s3_class(game, "plumtide_game")
    expect_identical(game$config, cfg)
  }
  # what killed writers left behind is only their temporary files
  left <- list.files(dir, all.files = TRUE, no.. = TRUE)
  expect_true(all(grepl("^(game[.]json|ready-[0-9]|[.]game[.]json-.*[.]tmp)$",
                        left)))
})

test_that("mutated files load as valid games or are refused by name", {
  withr::local_seed(20240501)
  dir <- withr::local_tempdir()
  cfg <- game_config(rows = 3, cols = 3, max_continues = 1)
  sources <- list(
    plain = play_leftmost(cfg, 7),
    animated = drop_tile(replay(cfg, 5, c(1, 2)), 3, animate = TRUE),
    assisted = structure(replay(cfg, 9, c(1, 2, 3)),
                         assists = c(hints = 1L, undos = 2L))
  )
  originals <- vapply(names(sources), function(name) {
    path <- file.path(dir, paste0(name, ".json"))
    save_game(sources[[name]], path)
    path
  }, character(1))
  odd <- character(0)
  loaded <- 0L
  for (i in 1:240) {
    out <- file.path(dir, sprintf("mutant-%03d.json", i))
    rec_mutate_file(originals[[1 + i %% 3]], out)
    result <- tryCatch(load_game(out), error = identity)
    if (inherits(result, "plumtide_game")) {
      loaded <- loaded + 1L
      # whatever loads is a game its own file brings back
      again <- file.path(dir, "again.json")
      save_game(result, again)
      if (!identical(load_game(again), result)) odd <- c(odd, out)
    } else if (!inherits(result, "plumtide_file_error") ||
               !identical(result$path, out) ||
               !startsWith(conditionMessage(result),
                           paste0('Cannot load "', out, '": '))) {
      odd <- c(odd, paste(out, conditionMessage(result)))
    }
  }
  expect_identical(odd, character(0))
  # most mutants are refused, some (an extra field, a flipped space) load
  expect_gt(loaded, 0)
  expect_lt(loaded, 240)
})

test_that("mutated best-score files are imported, or refused by name", {
  withr::local_seed(20240502)
  local_data_dir()
  cfg <- tiny_config(max_continues = 1)
  for (seed in 1:4) plumtide:::add_high_score(play_leftmost(cfg, seed))
  original <- file.path(withr::local_tempdir(), "scores.json")
  export_scores(original)
  path <- file.path(withr::local_tempdir(), "mutated.json")
  odd <- character(0)
  for (i in 1:80) {
    local_data_dir()
    rec_mutate_file(original, path)
    added <- tryCatch(suppressMessages(import_scores(path)), error = identity)
    if (inherits(added, "error") &&
        (!inherits(added, "plumtide_file_error") ||
         !identical(added$path, path))) {
      odd <- c(odd, conditionMessage(added))
    }
    # what is shown replays to what it says
    table <- high_scores()
    for (r in seq_len(nrow(table))) {
      shown <- tryCatch(replay(table[r, ]), error = conditionMessage)
      if (is.character(shown)) odd <- c(odd, shown)
    }
    if (!inherits(added, "error")) {
      expect_identical(as.vector(added), nrow(table))
    }
  }
  expect_identical(odd, character(0))
})
