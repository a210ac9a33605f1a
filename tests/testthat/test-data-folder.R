# data_folder() and clear_data(): the data folder's files by kind, and
# clearing them.

# Fills the test's data folder with one file of each kind, each made the
# way the package makes it (an older plumtide's best-score files as it
# left them); returns the folder.
local_full_folder <- function(env = parent.frame()) {
  dir <- local_data_dir(env)
  withr::defer(plumtide:::forget_store(), envir = env)
  game <- play_leftmost(tiny_config(max_continues = 0), 3)
  plumtide:::add_high_score(game)
  plumtide:::forget_store()
  slot <- plumtide:::new_save_path()
  plumtide:::save_unfinished(replay(tiny_config(), 4, 1), slot)
  expect_true(plumtide:::claim_save(slot))
  withr::defer(plumtide:::release_save(slot), envir = env)
  expect_true(file.exists(file.path(dir, "app-key")))
  broken <- file.path(dir, "unfinished-broken.json")
  writeLines("{", broken)
  plumtide:::set_aside(broken, "unreadable")
  legacy <- file.path(dir, "high-scores.json")
  file.copy(system.file("extdata", "high-scores.json", package = "plumtide"),
            legacy)
  file.create(paste0(legacy, ".lock"))
  writeLines("[]", plumtide:::dated_path(legacy, "set-aside"))
  # a finished game the best scores could not take, kept for them, and one
  # set aside because it no longer replays
  kept <- plumtide:::keep_finished(play_leftmost(tiny_config(max_continues = 0),
                                                 5))
  changed <- plumtide:::keep_finished(play_leftmost(tiny_config(
    max_continues = 0), 6))
  plumtide:::set_aside(changed, "set-aside")
  # the record of games of the day, written under its lock
  plumtide:::claim_daily("2027-01-03", slot, today = "2027-01-03")
  # what killed writers leave: the names the writers give their files
  file.create(tempfile(paste0(".unfinished-x.json-", Sys.getpid(), "-"),
                       tmpdir = dir, fileext = ".tmp"))
  file.create(tempfile("app-key-", tmpdir = dir))
  dir
}

test_that("every file the package writes in the data folder has a known kind", {
  dir <- local_full_folder()
  listed <- data_folder()
  expect_s3_class(listed, c("plumtide_data_folder", "data.frame"))
  expect_identical(attr(listed, "path"), dir)
  expect_setequal(listed$file, list.files(dir, all.files = TRUE, no.. = TRUE))
  expect_false("other" %in% listed$kind)
  counts <- table(listed$kind)
  expect_identical(as.vector(counts[c("saves", "scores", "finished", "daily",
                                      "key", "set-aside", "temporary")]),
                   c(2L, 3L, 1L, 2L, 1L, 3L, 2L))
  expect_setequal(listed$file[listed$kind == "scores"],
                  c("scores.sqlite", "high-scores.json",
                    "high-scores.json.lock"))
  expect_setequal(listed$file[listed$kind == "daily"],
                  c("daily.json", "daily.json.lock"))
  expect_match(listed$file[listed$kind == "finished"],
               "^finished-[0-9]{8}-[0-9]{6}-[0-9]+-[0-9a-f]+[.]json$")
  # the database's own files while it is open
  expect_identical(plumtide:::file_kinds(c("scores.sqlite-wal",
                                           "scores.sqlite-shm")),
                   c("scores", "scores"))
  # in the order of the kinds, each file's size as on disk
  expect_identical(unique(listed$kind),
                   c("saves", "scores", "finished", "daily", "key",
                     "set-aside", "temporary"))
  expect_identical(listed$size, file.size(file.path(dir, listed$file)))
  expect_s3_class(listed$modified, "POSIXct")
})

test_that("a file of no known kind is listed as other", {
  kinds <- plumtide:::file_kinds(c(
    "notes.txt", "high-scores.json", "high-scores.json.bak",
    "high-scores.json.2026-01-02T030405Z.set-aside",
    "high-scores.json.2026-01-02T030405Z-2.unreadable",
    "unfinished-x.json.2026-01-02T030405Z.unreadable",
    "app-key", "app-key.2026-01-02T030405Z.unreadable", "app-keyring",
    ".unfinished-x.json.lock", ".tmp", "finished-x.json", "unfinished-x.json",
    "finished-x.json.2026-01-02T030405Z.set-aside", "finished-x.txt",
    "daily.json", "daily.json.lock", "daily.json.bak",
    "daily.json.2026-01-02T030405Z.unreadable"))
  expect_identical(kinds, c(NA, "scores", NA, "set-aside", "set-aside",
                            "set-aside", "key", "set-aside", NA, "saves", NA,
                            "finished", "saves", "set-aside", NA, "daily",
                            "daily", NA, "set-aside"))
})

test_that("data_folder() prints the folder and its files", {
  local_reproducible_output(width = 100)
  dir <- local_data_dir()
  unlink(dir, recursive = TRUE)
  expect_identical(format(data_folder())[2],
                   "It does not exist yet: it is made when a game is first saved.")
  dir.create(dir)
  expect_identical(format(data_folder())[2], "It holds no files.")
  writeLines(strrep("x", 1499), file.path(dir, "high-scores.json"))
  writeLines("hello", file.path(dir, "notes.txt"))
  lines <- capture.output(print(data_folder()))
  expect_identical(lines[1], sprintf("plumtide's data folder: \"%s\"", dir))
  expect_identical(lines[2], "It holds 2 files: scores (1), other (1).")
  expect_match(lines[4], "^ file +kind +size +modified")
  expect_match(lines[5], "^ high-scores.json +scores +1.5 kB +[0-9]{4}-")
  expect_match(lines[6], "^ notes.txt +other +6 B +")
})

test_that("clear_data() removes the kinds named and nothing else", {
  dir <- local_full_folder()
  writeLines("mine", file.path(dir, "notes.txt"))
  before <- data_folder()
  expect_message(removed <- clear_data("set-aside", ask = FALSE),
                 sprintf('Cleared 3 files in "%s".', dir), fixed = TRUE)
  expect_identical(sort(removed$file),
                   sort(before$file[before$kind == "set-aside"]))
  expect_identical(data_folder()$file,
                   before$file[before$kind != "set-aside"])
  expect_message(clear_data("temporary", ask = FALSE), "Cleared 2 files")
  expect_setequal(data_folder()$kind, c("saves", "scores", "finished",
                                        "daily", "key", "other"))
  # the record of games of the day, and its lock, go together
  expect_message(clear_data("daily", ask = FALSE), "Cleared 2 files")
  expect_false(any(file.exists(file.path(dir, c("daily.json",
                                                "daily.json.lock")))))
  expect_message(clear_data("set-aside", ask = FALSE),
                 "There is nothing of that kind to remove.")
  # the key vouches for the best scores: it goes with them or not at all
  expect_error(clear_data("key", ask = FALSE),
               "The key vouches for the best scores in the data folder",
               class = "plumtide_argument_error")
  expect_true(file.exists(file.path(dir, "app-key")))
  # (the game added, and the older file's brought in)
  example <- system.file("extdata", "high-scores.json", package = "plumtide")
  expect_identical(nrow(high_scores()),
                   1L + length(jsonlite::read_json(example)$entries))
  plumtide:::forget_store()
  expect_message(clear_data("all", ask = FALSE),
                 "The best scores' database is emptied")
  # the database stays, empty; everything else of a known kind is gone
  expect_identical(data_folder()$file, c("scores.sqlite", "notes.txt"))
  expect_identical(nrow(high_scores()), 0L)
  expect_true(dir.exists(dir))
})

test_that("an R session with the best scores open adds to them after a clear", {
  skip_unless_processes()
  dir <- local_data_dir()
  withr::defer(plumtide:::forget_store())
  plumtide:::add_high_score(play_leftmost(tiny_config(max_continues = 0), 3))
  ready <- file.path(dir, "ready")
  go <- file.path(dir, "go")
  other <- callr::r_bg(function(dir, ready, go, lib) {
    library(plumtide, lib.loc = lib)
    options(plumtide.data_dir = dir)
    stopifnot(nrow(high_scores()) == 1)     # the store open in this session
    file.create(ready)
    while (!file.exists(go)) Sys.sleep(0.05)
    cfg <- game_config(rows = 2, cols = 2, continue_clear_rows = 1,
                       max_continues = 0)
    game <- new_game(cfg, 9)
    while (!game$over) game <- drop_tile(game, legal_columns(game)[1])
    plumtide:::add_high_score(game)
    nrow(high_scores())
  }, args = list(dir, ready, go, dirname(system.file(package = "plumtide"))),
  supervise = TRUE)
  withr::defer(other$kill())
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && other$is_alive() && Sys.time() < deadline) {
    Sys.sleep(0.1)
  }
  expect_true(file.exists(ready))
  plumtide:::forget_store()
  expect_message(clear_data("scores", ask = FALSE), "emptied")
  expect_identical(nrow(high_scores()), 0L)
  file.create(go)
  other$wait(30000)
  expect_identical(other$get_result(), 1L)
  # its game is in the same database this session reads
  expect_identical(high_scores()$seed, 9L)
})

test_that("clear_data() asks first when told to, and removes only on yes", {
  local_reproducible_output()
  dir <- local_data_dir()
  writeLines("{", file.path(dir, "app-key.2026-01-02T030405Z.unreadable"))
  asked <- character(0)
  answer <- FALSE
  local_mocked_bindings(ask_yes_no = function(question) {
    asked <<- c(asked, question)
    answer
  })
  output <- capture.output(
    expect_message(kept <- clear_data("set-aside", ask = TRUE),
                   "Nothing was removed.")
  )
  expect_identical(asked, "Remove 1 file?")
  expect_match(output[1], "plumtide's data folder", fixed = TRUE)
  expect_true(any(grepl("app-key.2026-01-02T030405Z.unreadable", output,
                        fixed = TRUE)))
  expect_identical(nrow(kept), 0L)
  expect_identical(nrow(data_folder()), 1L)
  answer <- NA
  capture.output(expect_message(clear_data("set-aside", ask = TRUE),
                                "Nothing was removed."))
  expect_identical(nrow(data_folder()), 1L)
  answer <- TRUE
  capture.output(expect_message(clear_data("set-aside", ask = TRUE),
                                "Cleared 1 file"))
  expect_identical(nrow(data_folder()), 0L)
})

test_that("clear_data() leaves a game another live R session plays", {
  skip_unless_processes()
  dir <- local_data_dir()
  mine <- file.path(dir, "unfinished-mine.json")
  theirs <- file.path(dir, "unfinished-theirs.json")
  save_game(replay(tiny_config(), 4, 1), mine)
  save_game(replay(tiny_config(), 5, 1), theirs)
  # a lock left by a session that is gone, beside its game
  file.create(plumtide:::save_lock_path(mine))
  ready <- file.path(dir, "ready")
  other <- callr::r_bg(function(slot, ready, lib) {
    library(plumtide, lib.loc = lib)
    stopifnot(plumtide:::claim_save(slot))
    file.create(ready)
    Sys.sleep(60)
  }, args = list(theirs, ready, dirname(system.file(package = "plumtide"))),
  supervise = TRUE)
  withr::defer(other$kill())
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && other$is_alive() && Sys.time() < deadline) {
    Sys.sleep(0.1)
  }
  unlink(ready)
  expect_true(plumtide:::save_in_use(theirs))
  expect_message(clear_data("saves", ask = FALSE),
                 "Left 2 files: a file another R session is using (a game",
                 fixed = TRUE)
  expect_identical(sort(data_folder()$file),
                   sort(c(basename(theirs),
                          basename(plumtide:::save_lock_path(theirs)))))
  other$kill()
  other$wait(5000)
  expect_message(clear_data("saves", ask = FALSE), "Cleared 2 files")
  expect_identical(nrow(data_folder()), 0L)
})

test_that("clear_data() leaves the record of games of the day while another session writes it", {
  skip_unless_processes()
  dir <- local_data_dir()
  record <- file.path(dir, "daily.json")
  plumtide:::claim_daily("2027-01-03", file.path(dir, "unfinished-a.json"),
                         today = "2027-01-03")
  ready <- file.path(dir, "ready")
  other <- callr::r_bg(function(record, ready, lib) {
    library(plumtide, lib.loc = lib)
    lock <- plumtide:::lock_daily_record(record)
    file.create(ready)
    Sys.sleep(60)
  }, args = list(record, ready, dirname(system.file(package = "plumtide"))),
  supervise = TRUE)
  withr::defer(other$kill())
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && other$is_alive() && Sys.time() < deadline) {
    Sys.sleep(0.1)
  }
  unlink(ready)
  expect_message(clear_data("daily", ask = FALSE), "Left 2 files")
  expect_setequal(data_folder()$file, c("daily.json", "daily.json.lock"))
  expect_identical(plumtide:::read_daily_record(record)[[1]]$day,
                   "2027-01-03")
  other$kill()
  other$wait(5000)
  expect_message(clear_data("daily", ask = FALSE), "Cleared 2 files")
  expect_identical(nrow(data_folder()), 0L)
})

test_that("clear_data() refuses what it does not know, naming the kinds", {
  local_data_dir()
  kinds <- paste('"saves", "scores", "finished", "daily", "key",',
                 '"set-aside", "temporary", "all"')
  expect_error(clear_data(), paste(
    "Say which files to remove: `what` is one or more of", kinds),
    fixed = TRUE, class = "plumtide_error")
  expect_error(clear_data(c("saves", "everything"), ask = FALSE), paste0(
    "`what` must be one or more of ", kinds, ', not "everything".'),
    fixed = TRUE, class = "plumtide_argument_error")
  expect_error(clear_data(NA, ask = FALSE), "not NA.", fixed = TRUE)
  expect_error(clear_data("saves", ask = "no"),
               "`ask` must be TRUE or FALSE", fixed = TRUE)
})

test_that("the help page lists every kind of file the table holds", {
  rd <- tools::Rd_db("plumtide")[["data_folder.Rd"]]
  skip_if(is.null(rd), "the help pages are not installed")
  text <- paste(capture.output(tools::Rd2txt(rd, options = list(
    underline_titles = FALSE))), collapse = " ")
  text <- gsub("\\s+", " ", text)
  table <- plumtide:::data_files()
  for (i in seq_len(nrow(table))) {
    expect_true(grepl(table$file[i], text, fixed = TRUE), label = table$file[i])
  }
  for (kind in unique(table$kind)) {
    expect_true(grepl(sprintf('"%s"', kind), text, fixed = TRUE), label = kind)
  }
})
