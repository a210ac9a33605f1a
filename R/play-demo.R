# The demonstration play() gives when nobody can type: a built-in policy
# plays a few moves, the board printed after each.

# A hands-off game for when nobody can type: a fixed number of moves of a
# built-in policy, greedy unless the option plumtide.demo_policy names
# another (using continues when the board fills), each followed by the
# board.
play_demo <- function(game, moves = 12L,
                      policy = getOption("plumtide.demo_policy", "greedy")) {
  step <- as_policy(check_choice(policy, "plumtide.demo_policy",
                                 names(builtin_policies)))
  cat("No console to read moves from, so here is a short demonstration:",
      "the computer plays", moves, "moves with the", policy, "policy.\n\n")
  print(game)
  while (game$moves < moves) {
    if (game_is_over(game)) {
      if (continues_left(game) < 1L) break
      game <- continue_game(game)
      cat("\nContinue\n")
      print(game)
      next
    }
    column <- step(game, attr(game, "seed"))$last_drop$column
    game <- drop_tile(game, column)
    cat(sprintf("\nMove %d: column %d\n", game$moves, column))
    print(game)
  }
  cat("\nDemonstration over. Run plumtide::play() in an interactive R",
      "session or from a terminal to play yourself.\n")
  game
}
