# Writes inst/extdata/high-scores.json, the example best scores that the
# examples of ?high_scores read: games of the greedy policy on two small
# boards, one of them with a move taken back, as play() keeps them and
# export_scores() writes them.
#
#   R_LIBS=$PWD/.lib Rscript tools/make-example-scores.R

library(plumtide)
data_dir <- tempfile("plumtide-example-")
dir.create(data_dir)
old <- options(plumtide.data_dir = data_dir)
add_high_score <- getFromNamespace("add_high_score", "plumtide")
configs <- list(game_config(rows = 4, cols = 4),
                game_config(rows = 5, cols = 4, next_count = 2))
when <- as.POSIXct("2026-12-16 12:00:00", tz = "UTC")
for (k in seq_along(configs)) {
  played <- simulate_games(4, "greedy", configs[[k]], seed = k,
                           keep_moves = TRUE)
  for (i in seq_len(nrow(played))) {
    game <- replay(configs[[k]], played$seed[i], played$game_moves[[i]])
    if (k == 1 && i == 2) {
      moves <- game_moves(game)
      game <- drop_tile(undo(game), moves[length(moves)])
    }
    add_high_score(game, date = when + 3600 * (4 * k + i))
  }
}
export_scores(file.path("inst", "extdata", "high-scores.json"))
options(old)
unlink(data_dir, recursive = TRUE)
