# How the learned player learns: temporal-difference learning on the
# positions after each drop (TD(0) on afterstates). The player drops each
# tile where the points it makes plus what the network says of the
# position after the drop are most; the network's value of the position
# it left is then moved toward what it found there: the points of the next
# drop plus the value of the position after that. A position in which the
# board is full is worth nothing more. Games are played side by side, a
# few in each batch, so that the positions of all of them are valued at
# once.

# Every drop a state can take, one per column with room: the states after
# them (`states`), their `columns`, the `boards` side by side, the tile
# each drops next (`next_tile`), the points each made (`gain`) and whether
# the game is over after it (`over`). The states come from the game's own
# drop; what is read of them is only what a player sees after the drop
# (never the tile the game drew for the end of the queue).
drop_choices <- function(state) {
  board <- state$board
  columns <- which(board[nrow(board), ] == 0L)
  states <- lapply(columns, engine_drop_fast_hot, state = state)
  choices_of(states, columns, state$score)
}

# What drop_choices() gives, for `states` made by drops in `columns` from
# a position with `score`.
choices_of <- function(states, columns, score) {
  list(states = states, columns = columns,
       boards = do.call(cbind, lapply(states, `[[`, "board")),
       next_tile = vapply(states, function(s) s$next_tiles[[1L]], 1L),
       gain = vapply(states, `[[`, 1, "score") - score,
       over = vapply(states, `[[`, TRUE, "over"))
}

# The changes at `at`, where the same entry may come more than once, as
# one change per entry: list(at, change), `at` in increasing order. (The
# weights are changed where they live, by the caller: a vector of
# millions of weights handed to a function would be copied.)
summed_changes <- function(at, change) {
  o <- sort.list(at, method = "radix")
  at <- at[o]
  n <- length(at)
  last <- c(at[-1L] != at[-n], TRUE)
  totals <- cumsum(change[o])[last]
  list(at = at[last], change = totals - c(0, totals[-length(totals)]))
}

# How to move the value of each of some positions by `rate` times its
# `surprise`, as summed_changes() gives it: `at` holds the entries each
# position reads (a column per position, of `size` entries in all). Every
# entry a position reads moves by the same amount, once however many of
# its lookups read it: the position's share of the surprise over the
# number of its lookups, so that its value moves by exactly that share.
# (Moving each entry by the number of times it is read, as the gradient
# would, puts nearly all of a change on the few entries that empty parts
# of the board read many times over, and learns the rest slowly.)
value_changes <- function(at, surprise, rate, size) {
  features <- nrow(at)
  n <- ncol(at)
  key <- as.vector(at) + size * rep(seq_len(n) - 1, each = features)
  key <- sort(key, method = "radix")
  key <- key[c(key[-1L] != key[-length(key)], TRUE)]
  owner <- (key - 1) %/% size + 1
  step <- rate * surprise / features
  summed_changes(key - size * (owner - 1), step[owner])
}

# Plays the games `seeds` of `config`, `slots` of them side by side, with
# the network of `weights` (laid out by `layout` on the board), learning
# as it goes at `rate` (the share of a surprise the value of the position
# is moved by). Returns the entries of the weights it changed (`at`) and
# by how much (`change`), with each game's `score` and `moves`; `progress`
# hears of every game finished, and `diverged()` is called when values are
# no longer finite.
learn_from_games <- function(weights, layout, cap, seeds, config, rate,
                             slots = 8L, progress = NULL,
                             diverged = function() stop("diverged")) {
  start <- weights
  n <- length(seeds)
  score <- numeric(n)
  moves <- integer(n)
  playing <- integer(0)
  states <- list()
  before <- list()
  worth <- numeric(0)
  following <- 1L
  repeat {
    while (length(playing) < slots && following <= n) {
      playing <- c(playing, following)
      states[[length(states) + 1L]] <-
        engine_new_game_hot(config, seeds[[following]])
      before[[length(before) + 1L]] <- NULL
      length(before) <- length(states)
      worth <- c(worth, NA)
      following <- following + 1L
    }
    if (length(playing) == 0L) break
    found <- lapply(states, drop_choices)
    counts <- lengths(lapply(found, `[[`, "columns"))
    boards <- do.call(cbind, lapply(found, `[[`, "boards"))
    next_tile <- unlist(lapply(found, `[[`, "next_tile"))
    over <- unlist(lapply(found, `[[`, "over"))
    gain <- unlist(lapply(found, `[[`, "gain"))
    k <- sum(counts)
    at <- network_indices(layout, boards, next_tile, k, cap)
    value <- .colSums(weights[at], layout$features, k)
    if (!all(is.finite(value))) diverged()
    value[over] <- 0
    total <- gain + value
    first <- cumsum(c(0L, counts[-length(counts)]))
    best <- first + vapply(seq_along(states), function(i) {
      which.max(total[first[[i]] + seq_len(counts[[i]])])
    }, 1L)
    # the positions left before move toward what their next drop found
    learned <- which(!is.na(worth))
    if (length(learned) > 0L) {
      surprise <- total[best[learned]] - worth[learned]
      at_before <- unlist(before[learned], use.names = FALSE)
      dim(at_before) <- c(layout$features, length(learned))
      moved <- value_changes(at_before, surprise, rate, length(weights))
      weights[moved$at] <- weights[moved$at] + moved$change
    }
    done <- logical(length(states))
    for (i in seq_along(states)) {
      chosen <- best[[i]]
      state <- found[[i]]$states[[chosen - first[[i]]]]
      if (state$over) {
        before[i] <- list(NULL)
        worth[[i]] <- NA
        if (state$continues_remaining > 0L &&
            state$moves + state$continues_used < max_game_moves) {
          state <- engine_continue_hot(state)
        } else {
          done[[i]] <- TRUE
        }
      } else if (state$moves + state$continues_used >= max_game_moves) {
        done[[i]] <- TRUE
      } else {
        before[[i]] <- at[, chosen]
        worth[[i]] <- value[[chosen]]
      }
      states[[i]] <- state
      if (done[[i]]) {
        score[[playing[[i]]]] <- state$score
        moves[[playing[[i]]]] <- state$moves
      }
    }
    if (any(done)) {
      tick(progress, sum(done))
      playing <- playing[!done]
      states <- states[!done]
      before <- before[!done]
      worth <- worth[!done]
    }
  }
  changed <- which(weights != start)
  list(at = changed, change = weights[changed] - start[changed],
       score = score, moves = moves)
}
