# Messages to the page: the game, its turns, refusals and best scores as
# JSON for inst/app/app.js.

# Every message is JSON made here, so that what the page receives does not
# depend on how Shiny would encode R values (a one-cell board stays a
# nested array, scores keep every digit). Boards are arrays of rows, the
# bottom row first.

# The colours of the tiles, sent once: the light set, and under `dark` the
# set the page uses in dark mode; and how long a still picture of a merge
# stays with reduced motion (ms).
setup_message <- function() {
  colours <- function(dark) {
    values <- 2^seq_along(tile_palette(dark))
    list(fill = I(tile_palette(dark)),
         ink = I(tile_ink(values, dark)),
         edge = I(tile_edge(values, dark)),
         empty = empty_fill(dark))
  }
  encode_message(c(list(kind = "setup"), colours(FALSE),
                   list(dark = colours(TRUE), still = turn_pace$still)))
}

# The game as it stands, shown at once; `message`, when given, is said in
# place of the game's own status message. `key`, the app's, signs the
# game's address (in this and the messages below).
state_message <- function(game, key = NULL, message = NULL) {
  state <- page_state(game, key)
  if (!is.null(message)) state$message <- message
  encode_message(list(kind = "state", state = state))
}

# A game that is over, in a few words for the page: the score, the largest
# tile, the moves, and whether a continue can still be used. NULL while
# the game goes on. Where it ranks among the best scores follows in the
# scores message.
game_recap <- function(game) {
  if (!game_is_over(game)) return(NULL)
  left <- continues_left(game)
  largest <- largest_tile(game)
  moves <- scalar_or(game$moves, 0L)
  then <- if (left > 0) {
    sprintf(" %s left: press Continue to clear the top rows and play on.",
            if (left == 1) "One continue is" else {
              paste(left, "continues are")
            })
  } else if (at_move_limit(game)) {
    paste0(" ", move_limit_text())
  } else {
    " No continue is left."
  }
  paste0("Game over. Score ", format_count(game$score), ", largest tile ",
         format_count(largest), ", ", count_of(moves, "move"), ".", then)
}

# A turn: its column, its frames, each shown for its time in `delays` (ms,
# at the normal speed; see frame_delays()), then the game as it stands,
# and the sentence a screen reader announces. The frames' boards and
# highlights go as two arrays indexed [frame][row][col] (one conversion
# each, which keeps the encoding fast).
turn_message <- function(game, key = NULL) {
  animation <- game$animation
  frames <- animation$frames
  phases <- vapply(frames, `[[`, "", "phase")
  encode_message(list(
    kind = "turn",
    column = game$last_drop$column,
    announce = turn_announcement(game),
    fps = max(1L, scalar_or(animation$fps, 8L)),
    delays = I(round(frame_delays(phases))),
    phases = I(phases),
    labels = I(vapply(phases, phase_label, "", USE.NAMES = FALSE)),
    boards = stack_frames(frames, "board", dim(game$board)),
    highlights = stack_frames(frames, "highlight", dim(game$board)),
    state = page_state(game, key)
  ))
}

# What a turn did, in words: the tile, where it landed, its merges, the
# score, and the game's message when the turn ended it.
turn_announcement <- function(game) {
  drop <- game$last_drop
  text <- sprintf("%d dropped in column %d, landed in row %d.", drop$value,
                  drop$column, as.integer(drop$row))
  if (drop$merges > 0) {
    text <- paste(text, sprintf("%s, making %d.",
                                if (drop$merges == 1) "1 merge" else {
                                  sprintf("A chain of %d merges", drop$merges)
                                }, drop$final_value))
  }
  text <- paste0(text, " Score ", format_score(game$score), ".")
  if (game_is_over(game)) text <- paste(text, game$message)
  text
}

# The frames' matrices named `part` as one array [frame, row, col].
stack_frames <- function(frames, part, dims) {
  values <- unlist(lapply(frames, `[[`, part), use.names = FALSE)
  stacked <- array(as.integer(values), c(dims, length(frames)))
  aperm(stacked, c(3L, 1L, 2L))
}

# A hint: the column to mark, its words, and the game as it stands (now
# marked as assisted).
hint_message <- function(tip, game, key = NULL) {
  encode_message(list(
    kind = "hint",
    column = tip$column,
    message = hint_text(tip),
    state = page_state(game, key)
  ))
}

# A refusal, which may quote a file or an address: cleaned for the page.
refusal_message <- function(text) {
  encode_message(list(kind = "refused", message = clean_text(text, 600L)))
}

# A status message that is not a refusal, cleaned for the page.
notice_message <- function(text) {
  encode_message(list(kind = "notice", message = clean_text(text, 600L)))
}

# The best scores of `config`, each row as the table's cells (in the order
# of `scores_columns`), and a note: how a game just added (from
# add_to_scores()) placed, or why the table cannot be had.
scores_message <- function(config, added = NULL, day = NULL) {
  force(added) # a game to add is added before the table is read
  table <- tryCatch(best_scores(config, day, wait = app_scores_wait),
                    error = function(e) e)
  problem <- if (inherits(table, "error")) conditionMessage(table)
  if (!is.null(problem)) table <- high_scores_empty()
  encode_message(list(
    kind = "scores",
    caption = if (is.null(day)) "Best scores for this configuration" else {
      paste("Best scores of the game of the day,", day_words(day))
    },
    best = if (nrow(table) > 0) format_count(max(table$score)),
    best_value = if (nrow(table) > 0) max(table$score),
    rank = if (!is.null(added) && is.null(added$problem) &&
               !isTRUE(added$practice)) {
      scores_placed(added)
    },
    rows = I(lapply(seq_len(nrow(table)), function(i) {
      I(scores_cells(table[i, ]))
    })),
    marked = if (!is.null(added$rank) && !is.na(added$rank)) added$rank,
    note = clean_text(scores_note(nrow(table), added, problem), 1000L)
  ))
}

# The cells of one best-score row, as text.
scores_cells <- function(row) {
  text <- scores_text(row)
  c(text$rank, text$score, text$largest_tile, text$moves,
    text$continues_used, text$seed,
    paste0(text$date, if (nzchar(text$assisted)) ", ", text$assisted))
}

# A best-score table with no rows.
high_scores_empty <- function() {
  data.frame(rank = integer(0))
}

# The line under the table: a problem first, then how a game just added
# placed, else whether the table is empty.
scores_note <- function(rows, added, problem) {
  if (isTRUE(added$practice)) {
    return("A practice game is not ranked: it is not among the best scores.")
  }
  if (!is.null(added$problem)) {
    return(paste("The game could not be added to the best scores:",
                 added$problem))
  }
  if (!is.null(problem)) {
    return(paste("The best scores cannot be shown:", problem))
  }
  if (!is.null(added)) {
    return(paste(c(added$notes, scores_placed(added)), collapse = " "))
  }
  if (rows == 0) "No game of this configuration has ended yet." else ""
}

# Where a game just added to the best scores placed, in a sentence.
scores_placed <- function(added) {
  if (is.na(added$rank)) {
    sprintf("Your score of %s is not among the ten best.",
            format_score(added$score))
  } else {
    sprintf("Your score of %s is number %d of the best scores.",
            format_score(added$score), added$rank)
  }
}

# What the page shows of `game`: board, score, moves, the tiles to come,
# continues, whether it is over (and for good), what it offers (continue,
# hint, undo: only while the game can go on), its recap and share text,
# for a game of the day its day, title and whether it is practice, and
# its address.
# Something that is not a game state is an error that says so.
page_state <- function(game, key = NULL) {
  check_game(game)
  left <- continues_left(game)
  over <- game_is_over(game)
  list(
    board = game$board,
    score = format_score(game$score),
    moves = scalar_or(game$moves, 0L),
    next_tiles = I(as.integer(game$next_tiles)),
    continues_used = scalar_or(game$continues_used, 0L),
    continues_left = left,
    over = over,
    can_continue = over && left > 0,
    seed = attr(game, "seed"),
    message = scalar_or(game$message, ""),
    in_progress = scalar_or(game$moves, 0L) > 0 && !game_finished(game),
    can_hint = !over,
    can_undo = length(attr(game, "moves", exact = TRUE)) > 0 &&
      !game_finished(game),
    recap = game_recap(game),
    day = game_day(game),
    title = if (!is.null(game_day(game))) day_title(game_day(game)),
    practice = isTRUE(attr(game, "practice", exact = TRUE)),
    finished = game_finished(game),
    share = if (over) paste(share_text(game), collapse = "\n"),
    address = game_address(game, key)
  )
}

encode_message <- function(x) {
  jsonlite::toJSON(x, auto_unbox = TRUE, null = "null", digits = NA)
}
