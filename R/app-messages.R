# Messages to the page: the game, its turns, refusals and best scores as
# JSON for inst/app/app.js.

# Every message is JSON made here, so that what the page receives does not
# depend on how Shiny would encode R values (a one-cell board stays a
# nested array, scores keep every digit). Boards are arrays of rows, the
# bottom row first.

# The colours of the tiles, sent once: the light set, and under `dark` the
# set the page uses in dark mode.
setup_message <- function() {
  colours <- function(dark) {
    list(fill = I(tile_palette(dark)),
         ink = I(tile_ink(2^seq_along(tile_palette(dark)), dark)),
         empty = empty_fill(dark))
  }
  encode_message(c(list(kind = "setup"), colours(FALSE),
                   list(dark = colours(TRUE))))
}

# The game as it stands, shown at once.
state_message <- function(game) {
  encode_message(list(kind = "state", state = page_state(game)))
}

# A turn: its column, its frames, played at `fps`, then the game as it
# stands, and the sentence a screen reader announces. The frames' boards
# and highlights go as two arrays indexed [frame][row][col] (one
# conversion each, which keeps the encoding fast).
turn_message <- function(game) {
  animation <- game$animation
  frames <- animation$frames
  phases <- vapply(frames, `[[`, "", "phase")
  encode_message(list(
    kind = "turn",
    column = game$last_drop$column,
    announce = turn_announcement(game),
    fps = max(1L, scalar_or(animation$fps, 8L)),
    phases = I(phases),
    labels = I(vapply(phases, phase_label, "", USE.NAMES = FALSE)),
    boards = stack_frames(frames, "board", dim(game$board)),
    highlights = stack_frames(frames, "highlight", dim(game$board)),
    state = page_state(game)
  ))
}

# What a turn did, in words: the tile, where it landed, its merges, the
# score, and the game's message when the turn ended it.
turn_announcement <- function(game) {
  drop <- game$last_drop
  text <- sprintf("%d dropped in column %d, landed in row %d.", drop$value,
                  drop$column, as.integer(drop$row))
  if (drop$merges > 0) {
    text <- paste(text, sprintf("%d %s, making %d.", drop$merges,
                                if (drop$merges == 1) "merge" else "merges",
                                drop$final_value))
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
hint_message <- function(tip, game) {
  encode_message(list(
    kind = "hint",
    column = tip$column,
    message = sprintf(paste("Hint: drop into column %d; looking %s ahead,",
                            "the score could reach %s."),
                      tip$column, count_of(tip$depth, "drop"),
                      format_score(round(tip$score))),
    state = page_state(game)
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
scores_message <- function(config, added = NULL) {
  force(added) # a game to add is added before the table is read
  table <- tryCatch(high_scores(config), error = function(e) e)
  problem <- if (inherits(table, "error")) conditionMessage(table)
  if (!is.null(problem)) table <- high_scores_empty()
  encode_message(list(
    kind = "scores",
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
    paste0(text$date, if (nzchar(text$assisted)) ", assisted"))
}

# A best-score table with no rows.
high_scores_empty <- function() {
  data.frame(rank = integer(0))
}

# The line under the table: a problem first, then how a game just added
# placed, else whether the table is empty.
scores_note <- function(rows, added, problem) {
  if (!is.null(added$problem)) {
    return(paste("The game could not be added to the best scores:",
                 added$problem))
  }
  if (!is.null(problem)) {
    return(paste("The best scores cannot be shown:", problem))
  }
  if (!is.null(added)) {
    placed <- if (is.na(added$rank)) {
      sprintf("Your score of %s is not among the ten best.",
              format_score(added$score))
    } else {
      sprintf("Your score of %s is number %d of the best scores.",
              format_score(added$score), added$rank)
    }
    return(paste(c(added$notes, placed), collapse = " "))
  }
  if (rows == 0) "No game of this configuration has ended yet." else ""
}

page_state <- function(game) {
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
    can_undo = length(attr(game, "moves", exact = TRUE)) > 0,
    address = game_address(game)
  )
}

encode_message <- function(x) {
  jsonlite::toJSON(x, auto_unbox = TRUE, null = "null", digits = NA)
}
