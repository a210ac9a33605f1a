# Files written by earlier versions of plumtide (tools/make-fixtures.R made
# them, one folder per format and version: files-format-F-plumtide-X.Y.Z)
# must keep loading, to the same game and the same best scores, whatever the
# format has become since.

fixture_folders <- function() {
  folders <- list.dirs(test_path("fixtures"), recursive = FALSE)
  folders[grepl("^files-", basename(folders))]
}

# The game a fixture must load to, built from its seed and moves alone
# (its last drop animated again when it was animated).
expected_game <- function(x) {
  n <- length(x$moves)
  game <- if (!x$animated) replay(x$config, x$seed, x$moves) else {
    drop_tile(replay(x$config, x$seed, x$moves[-n]), x$moves[n],
              animate = TRUE)
  }
  if (!is.null(x$assists)) attr(game, "assists") <- x$assists
  game
}

test_that("there are old files to load", {
  expect_gte(length(fixture_folders()), 1)
  for (folder in fixture_folders()) {
    expected <- readRDS(file.path(folder, "expected.rds"))
    expect_gte(length(expected$games), 4)
    for (x in expected$games) {
      expect_true(file.exists(file.path(folder, x$file)), label = x$file)
    }
  }
})

test_that("each set is named by the format and the version that wrote it", {
  for (folder in fixture_folders()) {
    parts <- regmatches(basename(folder), regexec(
      "^files-format-([0-9]+)-plumtide-([0-9]+([.-][0-9]+)+)$",
      basename(folder)))[[1]]
    expect_length(parts, 4)
    expected <- readRDS(file.path(folder, "expected.rds"))
    files <- c(vapply(expected$games, `[[`, "", "file"),
               expected$high_scores$file)
    for (file in files) {
      header <- jsonlite::read_json(file.path(folder, file))
      expect_identical(header$version, as.integer(parts[2]), label = file)
      # The set of 0.1.0.9000 comes from a development build that still
      # called itself 0.1.0; every later set says its own version.
      written_by <- if (parts[3] == "0.1.0.9000") "0.1.0" else parts[3]
      expect_identical(header$package_version, written_by, label = file)
    }
  }
})

test_that("games saved by earlier versions load to the same game", {
  for (folder in fixture_folders()) {
    for (x in readRDS(file.path(folder, "expected.rds"))$games) {
      label <- file.path(basename(folder), x$file)
      game <- load_game(file.path(folder, x$file))
      expect_identical(game, expected_game(x), label = label)
      expect_identical(game$config, x$config, label = label)
      expect_identical(attr(game, "seed"), x$seed, label = label)
      expect_identical(game_moves(game), x$moves, label = label)
      expect_identical(game$score, x$score, label = label)
      expect_identical(game$moves, x$move_count, label = label)
      expect_identical(game$board, x$board, label = label)
      expect_identical(game$next_tiles, x$next_tiles, label = label)
      expect_identical(game$continues_used, x$continues_used, label = label)
      expect_identical(game$over, x$over, label = label)
      expect_identical(length(game$animation$frames) > 0, x$animated,
                       label = label)
      expect_identical(attr(game, "assists", exact = TRUE), x$assists,
                       label = label)
    }
  }
})

test_that("the old files cover continues, an animation and awkward doubles", {
  for (folder in fixture_folders()) {
    games <- readRDS(file.path(folder, "expected.rds"))$games
    expect_true(any(vapply(games, function(x) any(x$moves == 0L),
                           logical(1))))
    expect_true(any(vapply(games, `[[`, logical(1), "animated")))
    decays <- vapply(games, function(x) x$config$spawn_weight_decay,
                     numeric(1))
    expect_true((0.1 + 0.2) %in% decays)
    expect_true((1 / 3) %in% decays)
  }
})

test_that("best scores saved by earlier versions read as the same table", {
  for (folder in fixture_folders()) {
    expected <- readRDS(file.path(folder, "expected.rds"))$high_scores
    data_dir <- withr::local_tempdir()
    file.copy(file.path(folder, expected$file),
              file.path(data_dir, "high-scores.json"))
    withr::local_options(plumtide.data_dir = data_dir)
    table <- high_scores()
    old <- expected$table
    expect_gte(length(unique(lapply(old$config, unlist))), 3)
    expect_true(all(names(old) %in% names(table)))
    expect_identical(as.list(table[names(old)]), as.list(old),
                     label = basename(folder))
    for (i in seq_len(nrow(table))) {
      game <- replay(table[i, ])
      expect_identical(game$score, old$score[i])
      expect_identical(game_moves(game), old$history[[i]])
    }
    for (config in unique(old$config)) {
      mine <- high_scores(config)
      expect_identical(mine$score,
                       old$score[vapply(old$config, identical, logical(1),
                                        config)])
    }
  }
})
