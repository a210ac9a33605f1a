# Which evaluation the lookahead player values its positions by: the
# hand-set valuation (lookahead-value.R), the network shipped in the
# package (player.R), one of the user's (train_player(), load_player()),
# or by default the shipped network on the boards it plays and the
# hand-set valuation elsewhere. A learned evaluation is searched by the
# learned player's search (player-search.R) or, with `search = "full"`,
# by the full search through the valuation's seam.

# The kinds of evaluation named by a string.
evaluation_kinds <- c("default", "hand-set", "learned")

# What policy_lookahead() and hint() were given as `evaluation`, checked:
# list(kind, net, describe), `net` the network of an evaluation object
# (see network_player()), `describe` the words print() shows. It names
# itself by the evaluation it holds, so that a run of a policy that holds
# it is named at no cost.
lookahead_evaluation <- function(evaluation) {
  if (is_evaluation(evaluation)) {
    net <- network_player(evaluation)
    attr(net, "plumtide_fingerprint") <- evaluation$digest
    return(structure(
      list(kind = "trained", net = net,
           describe = sprintf("a learned network, %s, trained for %s",
                              substr(evaluation$digest, 1L, 15L),
                              config_words(evaluation$config))),
      plumtide_fingerprint = evaluation$digest))
  }
  if (!is_string(evaluation) || !evaluation %in% evaluation_kinds) {
    argument_abort(sprintf(paste0(
      "`evaluation` must be %s, or a learned evaluation made by ",
      "train_player() or load_player()."),
      paste0("\"", evaluation_kinds, "\"", collapse = ", ")), "evaluation")
  }
  words <- c(
    "hand-set" = "the hand-set valuation",
    learned = "the shipped network, learned for the default configuration",
    default = sprintf(paste("the shipped network (learned) on boards of %s;",
                            "the hand-set valuation elsewhere"),
                      shipped_plays_text))
  structure(list(kind = evaluation, net = NULL,
                 describe = words[[evaluation]]),
            plumtide_fingerprint = builtin_fingerprint(evaluation))
}

# "the default configuration", or how `config` differs from it.
config_words <- function(config) {
  differs <- describe_config(config)
  if (nzchar(differs)) differs else "the default configuration"
}

# The network the search values the positions of `state` by (see
# network_player()), or NULL for the hand-set valuation.
evaluation_net <- function(valuer, state) {
  switch(valuer$kind,
         trained = valuer$net,
         learned = shipped_net(),
         default = if (shipped_plays(state$config)) shipped_net(),
         NULL)
}

# The best first drop for `state` (see search_best()), `depth` drops deep
# by the `search` "beam" or "full", positions valued as `valuer` says
# (see lookahead_evaluation()).
search_with <- function(state, depth, search, valuer) {
  net <- evaluation_net(valuer, state)
  if (is.null(net)) return(search_best(state, depth, search))
  if (identical(search, "full")) {
    return(search_best(state, depth, "full",
                       evaluation = net_evaluation(net), shortcut = FALSE))
  }
  learned_search(state, net, depth)
}

# What names a built-in evaluation in a run's identity: its kind and, for
# the kinds that play the shipped network, the network's digest, so that
# a run resumed with another shipped network is not taken for the same.
builtin_fingerprint <- function(kind) {
  if (kind == "hand-set") return("evaluation:hand-set")
  paste0("evaluation:", kind, ":", shipped_player()$digest)
}
