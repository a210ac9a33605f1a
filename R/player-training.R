#' Train a learned player
#'
#' Trains an evaluation for [policy_lookahead()] and [hint()] by playing
#' `games` games of `config` and learning from them: an n-tuple network,
#' which values the position after a drop as a sum of table lookups, one
#' table per small shape of cells (four in a column, four in a row, a
#' square of four, each on every row), indexed by the tile exponents in
#' its cells (0 for an empty cell), and the landing tables, which read for
#' every column the next tile and the cells around the one it would land
#' in. A shape seen in a mirror reads the same table, so a position and
#' its mirror image are worth the same.
#'
#' Learning is by temporal differences (TD(0) on the positions after each
#' drop): the player drops each tile where the points it makes plus what
#' the network says of the position after the drop are most, and the
#' network's value of the position it left moves toward what it found
#' next: the points of the next drop plus the value of the position after
#' it. A full board is worth nothing more, and each continue starts
#' afresh. The player sees only what a player sees: the board, the score
#' and the queue of next tiles (never the tile the game draws for the end
#' of the queue after a drop).
#'
#' @section Rounds, batches and reproducibility:
#' The games are played in rounds of `batches` batches of `batch_size`
#' games each. Every batch of a round starts from the network as the round
#' found it and learns as its games go, up to 8 of them side by side;
#' at the end of the round each weight takes the mean of the changes the
#' batches made to it. The batches of a round are played at once wherever
#' the future plan in force sends them (with `backend = "future"`, see
#' [simulate_games()]), or one after another in this session. The result
#' depends only on `config`, `games`, `seed`, `learning_rate`,
#' `batch_size` and `batches`, never on the plan, the number of workers
#' or the checkpoints: the same call gives the same evaluation, digest
#' included. As in [simulate_games()], the games' seeds come from `seed`.
#'
#' @section Checkpoints and progress:
#' With `checkpoint = "folder"`, the network is written there, exactly,
#' after a round at most once a minute and when the training ends, beside
#' a file `training.json` that says what the training is. The same call
#' after an interrupt goes on from the last round kept and gives the
#' evaluation an uninterrupted call would; a call that would train
#' otherwise is refused with an error of class
#' `plumtide_checkpoint_error` naming what differs. Once the training is
#' complete, the same call reads its result from the folder. Progress is
#' reported through the progressr package, a step per game, as
#' [simulate_games()] reports it.
#'
#' @param config The configuration to train for, as made by
#'   [game_config()].
#' @param games How many games to learn from.
#' @param seed A whole number that makes the training reproducible, or
#'   `NULL` to pick one with R's random number generator.
#' @param learning_rate The share of each surprise by which the value of
#'   a position is moved: one number, or several for a schedule, from the
#'   first at the start of the training to the last at its end, evenly
#'   spaced over the rounds, changing geometrically in between. Each from
#'   0.001 to 0.2; above about 0.15 the network may diverge, which stops
#'   the training with an error of class `plumtide_training_error`.
#' @param batch_size Games in each batch.
#' @param batches Batches in each round, played at once under a future plan.
#' @param backend `"local"` to play the batches in this session, or
#'   `"future"` to hand them to the future plan in force.
#' @param checkpoint A folder (created if missing, in a folder that exists)
#'   where the training is kept as it goes, or `NULL`.
#'
#' @return An evaluation, of class `plumtide_evaluation`: give it to
#'   [policy_lookahead()] or [hint()] as `evaluation`, keep it with
#'   [save_player()]. It holds the network (`network`, its design, and
#'   `weights`, whole points), the `config` it was trained for, its
#'   `digest` and what the training recorded (`training`: games, seed,
#'   schedule, rounds, seconds and the learning curve, each round's games
#'   and their median and mean score).
#' @seealso [save_player()], [policy_lookahead()]
#' @export
#' @examples
#' \donttest{
#' small <- game_config(rows = 4, cols = 4)
#' player <- train_player(small, games = 32, seed = 1)
#' player
#' }
train_player <- function(config = game_config(), games = 1000, seed = NULL,
                         learning_rate = c(0.1, 0.03), batch_size = 16L,
                         batches = 4L, backend = "local", checkpoint = NULL) {
  config <- as_config(config)
  games <- check_count(games, "games", min = 1)
  if (!is.null(seed)) seed <- check_seed(seed)
  learning_rate <- check_learning_rate(learning_rate)
  batch_size <- check_count(batch_size, "batch_size", min = 1, max = 1e4)
  batches <- check_count(batches, "batches", min = 1, max = 1e4)
  backend <- check_choice(backend, "backend", c("local", "future"))
  if (backend == "future") check_future_backend(1L)
  design <- network_design(config$rows, queue = config$next_count > 1L)
  if (!is.null(checkpoint)) {
    checkpoint <- check_path(checkpoint, "checkpoint")
    seed <- seed %||% read_training_seed(checkpoint)
  }
  if (is.null(seed)) seed <- random_seed()
  plan <- training_plan(config, games, seed, learning_rate, batch_size,
                        batches, design)
  state <- if (!is.null(checkpoint)) {
    open_training(checkpoint, plan)
  }
  state <- state %||% list(round = 0L, weights = numeric(network_size(design)),
                           curve = empty_curve(), seconds = 0)
  progress <- new_progress(games, environment())
  tick(progress, sum(state$curve$games))
  started <- proc.time()[["elapsed"]]
  kept_at <- started
  while (state$round < plan$rounds) {
    state <- train_round(state, plan, backend, progress)
    now <- proc.time()[["elapsed"]]
    if (!is.null(checkpoint) &&
        (now - kept_at >= 60 || state$round == plan$rounds)) {
      keep_training(checkpoint, plan, state, state$seconds + now - started)
      kept_at <- now
    }
  }
  seconds <- state$seconds + proc.time()[["elapsed"]] - started
  trained_evaluation(plan, state, seconds)
}

# The learning rate or schedule: one number or more, each from 0.001 to
# 0.2.
check_learning_rate <- function(rate) {
  if (!is.numeric(rate) || length(rate) < 1L || length(rate) > 100L ||
      anyNA(rate) || any(rate < 0.001) || any(rate > 0.2)) {
    argument_abort(paste("`learning_rate` must be one number or a few,",
                         "each from 0.001 to 0.2."), "learning_rate")
  }
  as.double(rate)
}

# Everything a training is: what decides its result, and its rounds.
training_plan <- function(config, games, seed, learning_rate, batch_size,
                          batches, design) {
  list(config = config, games = games, seed = seed,
       learning_rate = learning_rate, batch_size = batch_size,
       batches = batches, design = design,
       rounds = as.integer(ceiling(games / (batch_size * batches))),
       seeds = game_seeds(seed, games))
}

# The learning rate of round `round` of `rounds`: the schedule's numbers
# evenly spaced over the rounds, geometric in between.
round_rate <- function(schedule, round, rounds) {
  if (length(schedule) == 1L || rounds == 1L) return(schedule[[1L]])
  at <- (round - 1) / (rounds - 1) * (length(schedule) - 1) + 1
  low <- min(floor(at), length(schedule) - 1L)
  share <- at - low
  exp((1 - share) * log(schedule[[low]]) + share * log(schedule[[low + 1L]]))
}

# The games of round `round`, in batches: a list of their seeds.
round_batches <- function(plan, round) {
  per_round <- plan$batch_size * plan$batches
  games <- seq.int((round - 1L) * per_round + 1L,
                   min(plan$games, round * per_round))
  unname(split(plan$seeds[games], ceiling(seq_along(games) / plan$batch_size)))
}

# A function that plays a batch of games (their seeds) from `weights`,
# learning at `rate`, and returns what learn_from_games() does. It holds
# only what a worker needs.
batch_player <- function(weights, design, config, rate, progress, round) {
  force(weights)
  force(progress)
  force(round)
  function(seeds) {
    layout <- network_layout(design, config$rows, config$cols)
    learn_from_games(weights, layout, design$cap, seeds, config, rate,
                     progress = progress,
                     diverged = function() diverged(round, rate))
  }
}

# Stops a training whose network diverged in round `round`, at `rate`.
diverged <- function(round, rate) {
  abort(sprintf(paste(
    "The network diverged in round %d (learning rate %.3g): train again",
    "with a smaller `learning_rate`."), round, rate),
    class = "plumtide_training_error", round = round)
}

# The future that plays `batch` with `play` (see batch_player()) where the
# plan in force sends it: it carries the batch and the player (the round's
# weights with it). Its games come from the batch's seeds, never from R's
# random numbers, so R's are neither set nor watched (loading the package
# on a worker may draw some, which changes nothing).
batch_future <- function(play, batch, label) {
  future::future(play(batch), seed = NULL, packages = "plumtide",
                 label = label)
}

# No learning curve yet.
empty_curve <- function() {
  list(games = numeric(0), median = numeric(0), mean = numeric(0))
}

# The training `state` after one more round: every batch plays from the
# weights as they are, and each weight takes the mean of the batches'
# changes to it. Refuses a network that diverged.
train_round <- function(state, plan, backend, progress) {
  round <- state$round + 1L
  rate <- round_rate(plan$learning_rate, round, plan$rounds)
  weights <- state$weights
  play <- batch_player(weights, plan$design, plan$config, rate, progress,
                       round)
  batches <- round_batches(plan, round)
  found <- if (backend == "future") {
    played <- lapply(seq_along(batches), function(i) {
      batch_future(play, batches[[i]], sprintf("training round %d, batch %d",
                                               round, i))
    })
    lapply(played, future::value)
  } else {
    lapply(batches, play)
  }
  at <- unlist(lapply(found, `[[`, "at"), use.names = FALSE)
  change <- unlist(lapply(found, `[[`, "change"), use.names = FALSE)
  if (length(at) > 0L) {
    sums <- summed_changes(at, change)
    counts <- summed_changes(at, rep(1, length(at)))
    weights[sums$at] <- weights[sums$at] + sums$change / counts$change
    if (!all(is.finite(weights[sums$at]))) diverged(round, rate)
  }
  score <- unlist(lapply(found, `[[`, "score"), use.names = FALSE)
  curve <- state$curve
  curve$games <- c(curve$games, length(score))
  curve$median <- c(curve$median, stats::median(score))
  curve$mean <- c(curve$mean, mean(score))
  list(round = round, weights = weights, curve = curve,
       seconds = state$seconds)
}

# The evaluation a finished training made: its weights rounded to whole
# points.
trained_evaluation <- function(plan, state, seconds) {
  new_evaluation(plan$design, round(state$weights), plan$config,
                 training_record(plan, state, seconds))
}

# What a training recorded, as a player file keeps it.
training_record <- function(plan, state, seconds) {
  list(games = plan$games, seed = plan$seed,
       learning_rate = I(plan$learning_rate),
       batch_size = plan$batch_size, batches = plan$batches,
       rounds = state$round, seconds = round(seconds, 1),
       curve = lapply(state$curve, I))
}

# --- checkpoints -------------------------------------------------------------

training_format <- "plumtide training"

# What tells one training from another, as "training.json" keeps it.
training_identity <- function(plan) {
  list(format = training_format, games = plan$games, seed = plan$seed,
       config = unclass(plan$config), learning_rate = I(plan$learning_rate),
       batch_size = plan$batch_size, batches = plan$batches,
       network = design_fields(plan$design))
}

# The seed of the training kept in `folder`, or NULL when there is none.
read_training_seed <- function(folder) {
  kept <- read_training_identity(folder)
  if (is.null(kept)) return(NULL)
  as.integer(kept$seed)
}

# The training kept in `folder` ("training.json"), or NULL.
read_training_identity <- function(folder) {
  path <- file.path(folder, "training.json")
  if (!file.exists(path)) return(NULL)
  value <- read_checkpoint_file(path)
  if (!is.list(value) || !identical(value$format, training_format) ||
      !is_whole_number(value$seed)) {
    file_error(path, "Cannot resume from",
               "it is not a plumtide training checkpoint.")
  }
  value
}

# Opens the checkpoint folder of a training: creates it and says what the
# training is, or checks that the training kept there is this one and
# returns the state it reached (NULL when none was kept yet).
open_training <- function(folder, plan) {
  if (file.exists(folder) && !dir.exists(folder)) {
    file_error(folder, "Cannot keep a checkpoint in",
               "it is a file, not a folder.")
  }
  if (!dir.exists(folder)) {
    if (!dir.exists(dirname(folder))) {
      file_error(folder, "Cannot keep a checkpoint in",
                 sprintf('the folder "%s" does not exist.', dirname(folder)))
    }
    dir.create(folder)
  }
  identity <- training_identity(plan)
  kept <- read_training_identity(folder)
  if (is.null(kept)) {
    write_file_atomic(file.path(folder, "training.json"),
                      checkpoint_json(identity), "Cannot write")
    return(NULL)
  }
  wanted <- jsonlite::parse_json(checkpoint_json(identity))
  differs <- names(wanted)[!vapply(names(wanted), function(name) {
    identical(kept[[name]], wanted[[name]])
  }, logical(1))]
  if (length(differs) > 0L) {
    abort(sprintf(paste0(
      "The checkpoint \"%s\" holds another training: its %s differ%s from ",
      "this call's. Give another `checkpoint` folder, or the call that ",
      "made it."), folder, paste(differs, collapse = ", "),
      if (length(differs) == 1L) "s" else ""),
      class = "plumtide_checkpoint_error", path = folder, differs = differs)
  }
  resume_training(folder, plan)
}

# The state a training kept in `folder` reached, or NULL. A network file
# that cannot be read, or that another training kept (it says which), is
# set aside and the training starts again.
resume_training <- function(folder, plan) {
  path <- file.path(folder, "network.player")
  if (!file.exists(path)) return(NULL)
  kept <- tryCatch(read_player_file(path, "Cannot resume from"),
                   plumtide_file_error = function(e) e)
  progress <- if (is_evaluation(kept)) kept$training$progress
  curve <- if (is_evaluation(kept)) {
    lapply(kept$training$curve[c("games", "median", "mean")], function(x) {
      if (is.numeric(x)) as.double(x)
    })
  }
  # the network must be this training's (not one copied from another)
  identity <- jsonlite::parse_json(checkpoint_json(training_identity(plan)),
                                   simplifyVector = TRUE)
  if (!is_evaluation(kept) || !identical(kept$network, plan$design) ||
      !identical(kept$training$training, identity) ||
      !is_whole_number(progress$round) || progress$round < 1 ||
      progress$round > plan$rounds ||
      !all(lengths(curve) == progress$round) ||
      !is.numeric(progress$seconds) || length(progress$seconds) != 1L) {
    aside <- paste0(path, ".unreadable")
    file.rename(path, aside)
    warning(plumtide_warning(sprintf(paste0(
      "The checkpoint file \"%s\" could not be read as this training's; ",
      "it was set aside as \"%s\" and the training starts again."),
      path, aside),
      class = "plumtide_checkpoint_warning"))
    return(NULL)
  }
  list(round = as.integer(progress$round), weights = kept$weights,
       curve = curve, seconds = as.double(progress$seconds))
}

# Keeps the training's `state` in its checkpoint folder: the network's
# weights exactly, with the round reached and the learning curve.
keep_training <- function(folder, plan, state, seconds) {
  record <- list(progress = list(round = state$round, seconds = seconds),
                 curve = lapply(state$curve, I),
                 training = training_identity(plan))
  kept <- new_evaluation(plan$design, state$weights, plan$config, record)
  write_player_file(kept, file.path(folder, "network.player"), "Cannot write",
                    values = "float64", compression = "gzip")
}
