# Shared by the tests of simulate_games(), its policies, backends and
# results: a board small enough that games end in a few dozen moves.
quick_config <- function() game_config(rows = 3, cols = 3, max_continues = 1,
                                       continue_clear_rows = 1)
