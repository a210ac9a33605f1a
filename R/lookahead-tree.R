# The lookahead player's tree: its levels, how each grows from the one
# above, and which positions the beam search grows.
#
# Words used here and in the other lookahead files:
#   root      the position searched from (the game, its generator state
#             hidden)
#   level k   the positions after k drops from the root; the root is level 0
#   position  a game's state in the tree: its board, score and whether the
#             game is over, and the engine's state list where it has one
#   branch    a position of the level above and a tile it drops: while the
#             queue lasts the tile it shows (weight 1), past it each tile
#             value that can come, weighted by its chance
#   reply     a branch's tile dropped into one column with room: each
#             position of a level is a reply of a branch of the level above
#   laid      a reply whose tile merges nothing, at a level where the search
#             may lay such tiles itself instead of asking the engine
#             (lookahead-laying.R)
#   foot      the deepest level; its positions are valued and the values
#             backed up to the first drops (lookahead.R)
#   beam      the beam search's choice of the positions it grows, within an
#             allowance of drops per level

# A level of the tree. Per position (n of them):
#   parent         its position in the level above
#   branch         its branch, an index into the per-branch fields
#   column         the column its tile was dropped into
#   score, over    its score, and whether the game is over there
#   seen           the largest tile seen there (the draw after it follows it)
#   laid           whether its tile merged nothing where the search lays
#                  such tiles (lookahead-laying.R)
#   states         the engine's state, NULL for a laid position the engine
#                  has not made
#   value          what it is worth (value_level()), NULL until valued
# per branch:
#   branch_parent  the position above that drops the branch's tile
#   tile, weight   the tile dropped and its chance
# for the whole level:
#   boards         the boards, a stack (rows x cols x n; see rules.R)
#   queue          the tiles still to drop that the search knows
#   landing        where a tile dropped into each column lands, and beside
#                  what (landing_cells()), NULL until needed
#   drops          how many drops the engine made for the level's positions
new_level <- function(parent, branch, column, score, over, seen, laid,
                      states, branch_parent, tile, weight, boards, queue,
                      drops) {
  level <- list(parent = parent, branch = branch, column = column,
                score = score, over = over, seen = seen, laid = laid,
                states = states, value = NULL,
                branch_parent = branch_parent, tile = tile, weight = weight,
                boards = boards, queue = queue, landing = NULL, drops = drops)
  check_level(level)
}

# Refuses a level whose fields do not fit one another (see new_level()).
check_level <- function(level) {
  n <- length(level$parent)
  sound <- all(lengths(level[level_per_position]) == n) &&
    all(lengths(level[level_per_branch]) == length(level$branch_parent)) &&
    identical(dim(level$boards)[3L], n) &&
    (is.null(level$value) || length(level$value) == n)
  if (!sound) stop("plumtide: a level of the search tree is malformed.")
  level
}

# The fields of a level with an element per position, and per branch.
level_per_position <- c("branch", "column", "score", "over", "seen", "laid",
                        "states")
level_per_branch <- c("branch_parent", "tile", "weight")

# `level` with its `landing` cells, computed once.
with_landing <- function(level) {
  if (is.null(level$landing)) level$landing <- landing_cells(level$boards)
  level
}

# The root as level 0: one position, from no branch.
root_level <- function(root, rules) {
  new_level(parent = 0L, branch = 1L, column = NA_integer_,
            score = root$score, over = FALSE, seen = largest_tile(root),
            laid = FALSE, states = list(root), branch_parent = 0L,
            tile = NA_integer_, weight = 1,
            boards = array(root$board, c(rules$rows, rules$cols, 1L)),
            queue = rules$queue, drops = 0)
}

# The tree, one level per drop, grown breadth first so that the positions
# of a level can be valued all at once. Every position of the level above
# where the game goes on grows its replies, unless the beam search leaves
# it out (choose_parents()); the tree stops early when none can grow. The
# foot comes valued.
grow_tree <- function(root, rules) {
  levels <- list()
  above <- root_level(root, rules)
  spent <- 0
  for (k in seq_len(rules$depth)) {
    chosen <- which(!above$over)
    if (length(chosen) == 0L) break
    tiles <- tile_choices(levels, chosen, k, rules)
    laying <- lays_tiles(k, rules)
    if (laying) above <- with_landing(above)
    branches <- branches_of(above, chosen, tiles, laying)
    cost <- reply_costs(branches, above, chosen)
    left <- rules$allowance[[k]] - spent
    if (k > 1L && sum(cost) > left) {
      above <- value_level(above, rules, if (k > 2L) levels[[k - 2L]])
      keep <- choose_parents(above, chosen, cost, left)
      branches <- keep_owners(branches, keep)
      cost <- cost[keep]
      chosen <- chosen[keep]
    }
    if (length(chosen) == 0L) break
    spent <- spent + sum(cost)
    if (k > 2L) above <- made_whole(above, chosen, levels[[k - 2L]])
    # a level goes into `levels` as a list of one: `[[<-` would first walk
    # all of it, the engine's states included, for a reference to `levels`
    if (k > 1L) levels[k - 1L] <- list(above)
    above <- grow_level(above, branches, rules)
    levels[k] <- list(above)
  }
  deepest <- length(levels)
  above <- if (deepest > 1L) levels[[deepest - 1L]]
  levels[[deepest]] <- value_level(levels[[deepest]], rules, above)
  levels
}

# The tiles each of the positions `chosen` of level `k - 1` drops at level
# `k`, with their chances, as two lists beside `chosen` (`values` and
# `weights`): the queue's tile while it lasts, then each value the engine
# could have drawn, with the chances it had after the drop that drew it.
# That drop is the queue's length of levels above: the tile comes from the
# position it left, with the largest tile seen there (see tile_chances()).
tile_choices <- function(levels, chosen, k, rules) {
  n <- length(chosen)
  if (k <= rules$known) {
    return(list(values = rep(list(rules$queue[[k]]), n),
                weights = rep(list(1), n)))
  }
  drawn_at <- k - rules$known
  node <- chosen
  level <- k - 1L
  while (level > drawn_at) {
    node <- levels[[level]]$parent[node]
    level <- level - 1L
  }
  seen <- levels[[drawn_at]]$seen[node]
  kinds <- unique(seen)
  chances <- lapply(kinds, function(largest) {
    tile_chances(rules$config, largest)
  })
  kind <- match(seen, kinds)
  list(values = lapply(chances, `[[`, "values")[kind],
       weights = lapply(chances, `[[`, "weights")[kind])
}

# The branches of the positions `chosen` of `above`: each position with
# each tile it drops (`tiles`, see tile_choices()), in that order. Per
# branch its `owner` (an index into `chosen`), `parent`, `tile` and
# `weight`; and for its replies, a column each, a cols x branches matrix of
# whether the column has `room` and, at a level where the search lays tiles
# (`laying`, see lays_tiles(); `above` then has its landing cells, see
# with_landing()), whether the tile `merges` there (NULL elsewhere).
branches_of <- function(above, chosen, tiles, laying) {
  owner <- rep(seq_along(chosen), lengths(tiles$values))
  parent <- chosen[owner]
  tile <- unlist(tiles$values, use.names = FALSE)
  room <- room_in_columns(above$boards)[, parent, drop = FALSE]
  branches <- list(owner = owner, parent = parent, tile = tile,
                   weight = unlist(tiles$weights, use.names = FALSE),
                   room = room, merges = NULL)
  if (laying) {
    cols <- nrow(room)
    merges <- tile_merges(above$landing, rep(parent, each = cols),
                          rep_len(seq_len(cols), length(room)),
                          rep(tile, each = cols))
    branches$merges <- matrix(merges, cols)
  }
  branches
}

# `branches` (branches_of()) of the owners `keep` only, numbered again.
keep_owners <- function(branches, keep) {
  at <- which(branches$owner %in% keep)
  branches$owner <- match(branches$owner[at], keep)
  for (field in c("parent", "tile", "weight")) {
    branches[[field]] <- branches[[field]][at]
  }
  branches$room <- branches$room[, at, drop = FALSE]
  if (!is.null(branches$merges)) {
    branches$merges <- branches$merges[, at, drop = FALSE]
  }
  branches
}

# The replies of `branches` (branches_of()): each branch's tile dropped
# into each column with room, in that order; per reply its `branch`,
# `parent`, `column` and `tile`, and whether it `merges` (NULL where tiles
# are not laid).
replies_of <- function(branches) {
  room <- branches$room
  at <- which(room) - 1L
  branch <- at %/% nrow(room) + 1L
  list(branch = branch, parent = branches$parent[branch],
       column = at %% nrow(room) + 1L, tile = branches$tile[branch],
       merges = if (!is.null(branches$merges)) branches$merges[room])
}

# The positions of the next level: the replies of `branches`
# (branches_of()) of the positions of `above`, made by the engine's drop,
# except those the search lays (lookahead-laying.R).
grow_level <- function(above, branches, rules) {
  replies <- replies_of(branches)
  n <- length(replies$parent)
  laid <- if (is.null(replies$merges)) logical(n) else !replies$merges
  made <- if (rules$shortcut) which(!laid) else seq_len(n)
  score <- numeric(n)
  over <- logical(n)
  seen <- integer(n)
  # where the search lays tiles it lays every reply, and the engine's
  # drops then take the place of those it makes
  boards <- if (length(made) < n) {
    lay <- lay_replies(above, replies)
    score <- lay$score
    over <- lay$over
    seen <- lay$seen
    lay$boards
  } else {
    matrix(0L, rules$rows * rules$cols, n)
  }
  states <- vector("list", n)
  if (length(made) > 0L) {
    states[made] <- drop_each(above$states[replies$parent[made]],
                              replies$tile[made], replies$column[made],
                              replies$branch[made])
    found <- read_states(states[made])
    boards[, made] <- found$boards
    score[made] <- found$score
    over[made] <- found$over
    seen[made] <- found$seen
  }
  dim(boards) <- c(rules$rows, rules$cols, n)
  new_level(parent = replies$parent, branch = replies$branch,
            column = replies$column, score = score, over = over, seen = seen,
            laid = laid, states = states,
            branch_parent = branches$parent, tile = branches$tile,
            weight = branches$weight, boards = boards,
            queue = above$queue[-1L], drops = length(made))
}

# The states after the engine drops each of `tiles` into its `columns`,
# from its state of `states`. A run of drops of one `branch` (a state and
# its tile) starts from one state with that tile first.
drop_each <- function(states, tiles, columns, branch) {
  n <- length(branch)
  starts <- which(c(TRUE, branch[-1L] != branch[-n]))
  first <- states[starts]
  for (j in seq_along(starts)) {
    tile <- tiles[[starts[[j]]]]
    if (first[[j]]$next_tiles[[1L]] != tile) {
      first[[j]]$next_tiles[[1L]] <- tile
    }
  }
  run <- rep.int(seq_along(starts), diff(c(starts, n + 1L)))
  engine_drops_fast_hot(first[run], columns)
}

# What the tree keeps of `states`, made by the engine: their boards' cells
# (`boards`, a column per state), `score`, `over` and the largest tile
# `seen`. Every state comes from the same routine, so its fields lie in the
# same places: one flat list of them all, read by position.
read_states <- function(states) {
  n <- length(states)
  width <- length(states[[1L]])
  at <- match(c("board", "score", "over", "max_observed_tile"),
              names(states[[1L]]))
  fields <- unlist(states, recursive = FALSE, use.names = FALSE)
  starts <- seq.int(0L, by = width, length.out = n)
  read <- function(i) unlist(fields[starts + at[[i]]], use.names = FALSE)
  list(boards = read(1L), score = read(2L), over = read(3L), seen = read(4L))
}

# The drops the beam search may have tried by the end of each level: the
# first level tries every column; each further level adds a fixed share,
# and the first level past the queue of `known` tiles, where each position
# tries every tile that can come, a larger one.
beam_allowance <- function(depth, cols, known) {
  shares <- rep(beam_share, depth)
  shares[seq_len(depth) == known + 1L] <- unseen_share
  shares[[1L]] <- 0
  cols + cumsum(shares)
}

# The drops each level after the first may add, in the beam search, and
# those the first level past the queue may add.
beam_share <- 50
unseen_share <- 200

# Which of the positions `chosen` of `level` (valued) the beam search
# grows, within `allowance` drops (`cost` each): first, for the positions
# above in the order of what they promise, the best child of every branch
# (so that the expectation over the tiles that can come is whole), then any
# other position, best first, that still fits. Returns indices into
# `chosen`.
choose_parents <- function(level, chosen, cost, allowance) {
  value <- level$value
  keep <- logical(length(chosen))
  slot <- integer(length(value))
  slot[chosen] <- seq_along(chosen)
  # every position best first, the first on a tie (order() keeps tied
  # elements as they come): the first of each branch is its best child
  ranked <- order(-value)
  best <- ranked[!duplicated(level$branch[ranked])]
  if (anyDuplicated(level$branch_parent) == 0L) {
    # one branch per position above: its promise is its best child's, so
    # the positions above come best first already
    owner <- level$branch_parent[level$branch[best]]
    members <- slot[best]
    extra <- c(0, cost)[members + 1L]
    owners <- owner
  } else {
    # the expectation over the branches of each position above, added in
    # their order
    best <- sort(best)
    owner <- level$branch_parent[level$branch[best]]
    members <- slot[best]
    totals <- owner_sums(cbind(level$weight[level$branch[best]] *
                                 value[best], c(0, cost)[members + 1L]),
                         owner)
    ranking <- order(-totals$sums[, 1L])
    extra <- totals$sums[ranking, 2L]
    owners <- totals$owners[ranking]
  }
  fits <- fit_in_order(extra, allowance)
  whole <- logical(max(level$branch_parent))
  whole[owners[fits]] <- TRUE
  keep[members[members > 0L & whole[owner]]] <- TRUE
  # more children, best first, only where the position above is searched
  # whole
  more <- slot[ranked]
  more <- more[more > 0L]
  more <- more[!keep[more] & whole[level$parent[chosen[more]]]]
  keep[more[fit_in_order(cost[more], allowance - sum(extra[fits]))]] <- TRUE
  which(keep)
}

# Which of `costs`, taken in order, fit within `allowance`: each one is
# taken if it fits in what the ones taken before it left. The loop stops
# once what is left is less than every cost still to come.
fit_in_order <- function(costs, allowance) {
  taken <- logical(length(costs))
  least <- rev(cummin(rev(costs)))
  spent <- 0
  for (i in seq_along(costs)) {
    if (allowance - spent < least[[i]]) break
    if (spent + costs[[i]] > allowance) next
    taken[[i]] <- TRUE
    spent <- spent + costs[[i]]
  }
  taken
}

# The sums of the rows of `x` that share an `owner` (given in increasing
# order), one row per owner, with the `owners`: as rowsum() adds them, or
# `x` itself when no owner has more than one row, as while the queue lasts.
owner_sums <- function(x, owner) {
  if (anyDuplicated(owner) == 0L) return(list(sums = x, owners = owner))
  sums <- rowsum(x, owner)
  list(sums = sums, owners = as.integer(rownames(sums)))
}
