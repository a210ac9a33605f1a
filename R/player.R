# Learned evaluations: the object train_player() returns and
# load_player() reads, how it names itself, and how it prints.

# An evaluation: a network of `design` with its `weights`, the
# configuration it was trained for and what its training recorded (a
# list, numbers in vectors). It names itself by its `digest` (see
# evaluation_digest()), also in the attribute "plumtide_fingerprint", so
# that a run of a policy that holds it is named at no cost.
new_evaluation <- function(design, weights, config, training = list()) {
  # as a file keeps it, whichever way it came
  training <- jsonlite::parse_json(checkpoint_json(training),
                                   simplifyVector = TRUE)
  digest <- evaluation_digest(design, config, weights)
  structure(list(network = design, weights = weights, config = config,
                 training = training, digest = digest),
            class = "plumtide_evaluation", plumtide_fingerprint = digest)
}

# What an evaluation is, as one SHA-256 digest: of its network's design
# and configuration (as a player file's header holds them) and of its
# weights that are not 0 (where, and their values exactly). Two
# evaluations that value every position alike share it, whatever their
# training recorded.
evaluation_digest <- function(design, config, weights) {
  at <- which(weights != 0)
  text <- checkpoint_json(list(network = design_fields(design),
                               config = unclass(config)))
  bytes <- c(charToRaw(enc2utf8(text)),
             writeBin(as.double(at), raw(), size = 8L, endian = "little"),
             writeBin(as.double(weights[at]), raw(), size = 8L,
                      endian = "little"))
  paste0("sha256:", cli::hash_raw_sha256(bytes))
}

# Whether `x` is an evaluation as new_evaluation() makes it.
is_evaluation <- function(x) {
  inherits(x, "plumtide_evaluation")
}

#' @export
print.plumtide_evaluation <- function(x, ...) {
  training <- x$training
  cat(sprintf("<plumtide learned evaluation: %s>\n", describe_network(x)))
  label <- default_label("trained for", x$config)
  cat(sprintf("%s\n", if (identical(label, "trained for")) {
    "Trained for the default configuration"
  } else {
    sub("^trained for \\((.*)\\)$", "Trained for \\1", label)
  }))
  if (!is.null(training$games)) {
    took <- if (is.numeric(training$seconds)) {
      sprintf(" in %s", format_duration(training$seconds))
    } else {
      ""
    }
    cat(sprintf("Trained on %s games (seed %s)%s\n",
                format_score(training$games), format(training$seed), took))
  }
  cat(sprintf("Digest %s\n", x$digest))
  invisible(x)
}

# "2,034,816 weights (412,345 in use) in 15 tables of 3 shapes, with the
# queue".
describe_network <- function(x) {
  design <- x$network
  tables <- sum(shape_tables(design)) + design$queue
  sprintf("%s weights (%s in use) in %d tables of %s%s",
          format_score(network_size(design)),
          format_score(sum(x$weights != 0)), tables,
          count_of(length(design$shapes), "shape"),
          if (design$queue) " and the next tile" else "")
}

# A number of seconds in words: "45 s", "12 min", "3.4 h".
format_duration <- function(seconds) {
  if (seconds < 90) return(sprintf("%.0f s", seconds))
  if (seconds < 5400) return(sprintf("%.0f min", seconds / 60))
  sprintf("%.1f h", seconds / 3600)
}

#' Keep a learned player in a file
#'
#' `save_player()` writes an evaluation made by [train_player()] to a file,
#' and `load_player()` reads it back. The file holds the network's design,
#' the configuration it was trained for, what its training recorded (games,
#' seed, schedule, learning curve) and its weights, compressed; a weight of
#' 0 takes no room, so a network takes a small part of its size. The file is
#' written atomically (a file there is whole or not there) and checked on
#' reading: a file that is not a plumtide player, is cut short, holds more
#' than it says or is over 256 MB is refused with an error of class
#' `plumtide_file_error` that names the file and the problem. Nothing in
#' it is evaluated.
#'
#' @section The file:
#' One xz-compressed stream holding, in order: the line
#' `plumtide player`; the size in bytes of the header, in decimal digits,
#' on a line of its own; the header, JSON text with the fields `format`
#' (`"plumtide player"`), `version` (1), `network` (`cap`: the largest tile
#' exponent told apart, `rows`: the board's rows the tables were made for,
#' `queue`: whether the next tile is read, `shapes`: each shape's cells as
#' `[row, column]` offsets), `config` (as [game_config()] makes it),
#' `weights` (`entries`: how many weights are not 0; `values`: `"int32"` or
#' `"float64"`) and `training`; then, as 32-bit little-endian integers, the
#' index of the first weight that is not 0 and the gap to each next one;
#' then their values, as 32-bit integers (whole points) or 64-bit floating
#' point numbers.
#'
#' @param player An evaluation, as [train_player()] or `load_player()`
#'   return it.
#' @param path The file to write or read.
#'
#' @section Digest:
#' An evaluation names itself by its `digest`, `"sha256:"` and the SHA-256
#' of its network's design, its configuration and its weights (those that
#' are not 0, where they are and their values exactly): what decides how
#' it plays, not what its training recorded nor how its file was
#' compressed. A saved evaluation loads with the same digest, and a run of
#' [simulate_games()] (its checkpoint's identity included, see
#' "Checkpoints" in `?simulate_games`) with a policy that holds it is named
#' by it, however large the network.
#'
#' @return `save_player()`: `path`, invisibly. `load_player()`: the
#'   evaluation, identical to the one saved.
#' @seealso [train_player()]
#' @export
#' @examples
#' \donttest{
#' player <- train_player(game_config(rows = 4, cols = 4), games = 16,
#'                        seed = 1)
#' path <- tempfile(fileext = ".player")
#' save_player(player, path)
#' identical(load_player(path), player)
#' }
save_player <- function(player, path) {
  if (!is_evaluation(player)) {
    argument_abort(paste("`player` must be a learned evaluation, as",
                         "train_player() makes."), "player")
  }
  path <- check_path(path)
  write_player_file(player, path, "Cannot save the player to")
  invisible(path)
}

#' @rdname save_player
#' @export
load_player <- function(path) {
  path <- check_path(path)
  read_player_file(path, "Cannot load the player from")
}

# --- the shipped network -----------------------------------------------------

# The learned evaluations shipped in the package's extdata folder, by
# file: each is read once per session, when it is first wanted, and kept
# here, its binding locked (a copy handed out is R's copy: changing it
# changes nothing here).
shipped_players <- new.env(parent = emptyenv())

# The shipped evaluation in `file` (see shipped_players).
shipped_player <- function(file = "default.player") {
  found <- shipped_players[[file]]
  if (!is.null(found)) return(found)
  path <- system.file("extdata", file, package = "plumtide", mustWork = TRUE)
  found <- read_player_file(path, "Cannot load the shipped player")
  assign(file, found, envir = shipped_players)
  lockBinding(file, shipped_players)
  found
}

# The configurations the shipped network plays better than the hand-set
# valuation, as make bench measured it (bench/player.R): the default
# board, and the same board with 5 rows or "weighted_high" tiles. The
# continues' settings do not change how a position is played.
shipped_plays <- function(config) {
  config$cols == 7L && config$rows %in% c(5L, 6L) &&
    config$next_count == 3L && config$max_spawn_value == 64L &&
    config$spawn_distribution %in% c("uniform", "weighted_high") &&
    (config$spawn_distribution == "uniform" ||
       config$spawn_weight_decay == 0.5)
}

# Where the shipped network plays, in words.
shipped_plays_text <- paste("7 columns of 5 or 6 rows, 3 tiles shown,",
                            "tiles up to 64, \"uniform\" or",
                            "\"weighted_high\"")
