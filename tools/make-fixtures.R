# Writes the old-file fixtures: files saved by the installed plumtide, kept
# under tests/testthat/fixtures/files-format-<F>-plumtide-<version>/ (F the
# version of the file format, <version> plumtide's exact version), so that
# every later version is tested on loading them to the same game and the
# same best scores. `make release` runs it for every release; run it by hand
# on a development version whose files changed (its version moves with every
# change worth a NEWS line, so the name is free).
#
#   R_LIBS=$PWD/.lib Rscript tools/make-fixtures.R
#
# A folder that exists already is never rewritten: the files of an old
# version stay as that version wrote them. (The set of 0.1.0.9000 was written
# by a development build that still called itself 0.1.0, as its files say.)
#
# Each folder holds the saved files and `expected.rds`, what loading each
# of them must give (made here from the games themselves, not from the
# files), for tests/testthat/test-golden-files.R.

library(plumtide)

version <- as.character(packageVersion("plumtide"))
format_version <- getFromNamespace("format_version", "plumtide")
name <- sprintf("files-format-%d-plumtide-%s", format_version, version)
out <- file.path("tests", "testthat", "fixtures", name)
if (dir.exists(out)) {
  stop("'", out, "' exists already: old fixtures are never rewritten.",
       call. = FALSE)
}

# A game played by a fixed rule, so that it is the same on every run: the
# columns in turn from the left, skipping full ones, and a continue when
# the game is over and one is left; `stop_after` moves at most.
scripted_game <- function(config, seed, stop_after) {
  game <- new_game(config, seed)
  i <- 0L
  while (length(game_moves(game)) < stop_after) {
    if (game$over) {
      if (game$continues_remaining == 0L) break
      game <- continue_game(game)
      next
    }
    legal <- legal_columns(game)
    i <- i + 1L
    wanted <- (i - 1L) %% config$cols + 1L
    column <- if (wanted %in% legal) wanted else legal[1]
    game <- drop_tile(game, column)
  }
  game
}

# The same finished game, its last move taken back and played again: it
# ends the same, marked as assisted.
undo_and_replay <- function(game) {
  moves <- game_moves(game)
  again <- undo(game)
  if (moves[length(moves)] == 0L) continue_game(again) else {
    drop_tile(again, moves[length(moves)])
  }
}

# What a loaded game is checked against.
game_expectation <- function(file, game) {
  list(
    file = file,
    config = game$config,
    seed = attr(game, "seed"),
    moves = game_moves(game),
    animated = length(game$animation$frames) > 0,
    score = game$score,
    move_count = game$moves,
    board = game$board,
    next_tiles = game$next_tiles,
    continues_used = game$continues_used,
    over = game$over,
    assists = attr(game, "assists", exact = TRUE)
  )
}

# Whether the installed version marks assisted games (hints and undos).
marks_assists <- exists("undo", envir = asNamespace("plumtide"))

small <- game_config(rows = 3, cols = 3, max_continues = 2,
                     continue_clear_rows = 1)
games <- list()

# A game that used both its continues and went on afterwards.
with_continues <- scripted_game(small, 11, stop_after = 200)
stopifnot(with_continues$continues_used == 2L)
games[["game-continues.json"]] <- with_continues

# A game whose last drop was played with its animation.
before <- scripted_game(game_config(), 2024, stop_after = 12)
animated <- drop_tile(before, legal_columns(before)[1], animate = TRUE)
stopifnot(length(animated$animation$frames) > 0)
games[["game-animated.json"]] <- animated

# Settings that are doubles with no short decimal form.
games[["game-decay-sum.json"]] <- scripted_game(
  game_config(spawn_distribution = "weighted_low",
              spawn_weight_decay = 0.1 + 0.2), 77, stop_after = 40)
games[["game-decay-third.json"]] <- scripted_game(
  game_config(spawn_distribution = "weighted_high",
              spawn_weight_decay = 1 / 3, max_spawn_value = 16), 5,
  stop_after = 40)

# A game in which a move was taken back, so that it carries the marks.
if (marks_assists) {
  assisted <- scripted_game(game_config(rows = 4, cols = 4), 31,
                            stop_after = 20)
  assisted <- drop_tile(undo(assisted), legal_columns(assisted)[1])
  games[["game-assisted.json"]] <- assisted
}

dir.create(out, recursive = TRUE)
for (file in names(games)) save_game(games[[file]], file.path(out, file))

# Best scores of several configurations, added by the package itself in a
# temporary data folder, then exported.
data_dir <- tempfile("plumtide-fixtures-")
dir.create(data_dir)
old <- options(plumtide.data_dir = data_dir)
add_high_score <- getFromNamespace("add_high_score", "plumtide")
configs <- list(
  small,
  game_config(rows = 4, cols = 4),
  game_config(rows = 4, cols = 5, spawn_distribution = "weighted_low",
              spawn_weight_decay = 0.1 + 0.2)
)
when <- as.POSIXct("2026-12-16 12:00:00", tz = "UTC")
for (k in seq_along(configs)) {
  played <- simulate_games(3, "greedy", configs[[k]], seed = k,
                           keep_moves = TRUE)
  for (i in seq_len(nrow(played))) {
    game <- replay(configs[[k]], played$seed[i], played$game_moves[[i]])
    if (marks_assists && i == 2) game <- undo_and_replay(game)
    add_high_score(game, date = when + 60 * (3 * k + i))
  }
}
scores <- high_scores()
export_scores(file.path(out, "high-scores.json"))
options(old)
unlink(data_dir, recursive = TRUE)

saveRDS(list(
  version = version,
  games = unname(Map(game_expectation, names(games), games)),
  high_scores = list(file = "high-scores.json", table = scores)
), file.path(out, "expected.rds"), version = 2)
cat("Wrote", length(games) + 1, "files to", out, "\n")
