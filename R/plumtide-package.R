#' plumtide: a seeded tile-dropping merge game
#'
#' Tiles holding powers of two fall into the columns of a small board.
#' When equal tiles touch along an edge they merge into one tile: a group
#' of `n` tiles of value `v` becomes a single tile of value `v * 2^(n - 1)`,
#' and every value created is added to the score. The game ends when every
#' column is full; a limited number of continues clear the top rows and let
#' the game go on.
#'
#' The rules run in compiled code. The R functions build configurations
#' ([game_config()]), start and advance games ([new_game()], [drop_tile()],
#' [continue_game()]), show them ([print.plumtide_game()],
#' [plot.plumtide_game()], [play()], [play_app()] in the browser) and play
#' many of them at once ([simulate_games()]). Every game replays exactly
#' from its seed and its moves ([game_moves()], [replay()]), can be saved
#' and loaded ([save_game()], [load_game()]) and watched again ([watch()]);
#' [play()] keeps the game after every move and the best scores
#' ([high_scores()]).
#'
#' @section Options:
#' [plumtide_options] lists every option and environment variable plumtide
#' reads, with its default; the one most often set is `plumtide.data_dir`,
#' the folder of the saved games and best scores (see [data_folder()] for
#' the files it holds and how to clear them).
#'
#' @section Errors:
#' Errors name the call that failed, what was given and what is allowed;
#' [plumtide_conditions] lists their classes and the data they carry.
#'
#' @keywords internal
#' @useDynLib plumtide, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
