// The game's actions: a new game, a drop turn (animated or fast) and a
// continue after the end. Each takes R's lists, never changes them, and
// returns a complete new state list.
#ifndef PLUMTIDE_ACTIONS_H
#define PLUMTIDE_ACTIONS_H

#include <Rcpp.h>

// The first state of a game from a configuration list and a seed.
Rcpp::List cpp_new_game(const Rcpp::List& config, int seed);

// One turn dropping the next tile into `column` (1-based); records the
// turn's frames when `animate` is true. `state` must be a list; the new
// state comes back unprotected.
SEXP drop_tile_impl(SEXP state, int column, bool animate);

// One turn with the animation frames recorded. Unprotected.
SEXP cpp_drop_tile(SEXP state, int column);

// One turn without frames: the fast variant for simulations. Unprotected.
SEXP cpp_drop_tile_fast(SEXP state, int column);

// A game that has ended, with its top rows emptied and one continue spent.
Rcpp::List cpp_continue_game(const Rcpp::List& state);

// The continues left when the state does not say: max_continues - used,
// computed in 64 bits and clamped into 0 .. INT_MAX.
int fallback_continues_remaining(int max_continues, int continues_used);

#endif
