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
    list(short, "writing failed: the file came out short (is the disk full?)."),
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
                         "whole number between -2147483647 and 2147483647.")),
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
