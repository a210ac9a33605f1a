// The seeded tile generator: a 32-bit linear congruential generator whose
// whole state travels in the game state, and the weighted draw of tiles.
#ifndef PLUMTIDE_GENERATOR_H
#define PLUMTIDE_GENERATOR_H

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "interface.h"

// A generator state (never 0) from any double: NaN, infinities and
// magnitudes of 2^63 or more give 1; otherwise the low 32 bits of the
// value truncated toward zero, with 0 replaced by 1.
std::uint32_t sanitize_seed(double x);

// The state after one step of the generator (never 0).
std::uint32_t next_seed(std::uint32_t state);

// Advances the state one step and returns it scaled into (0, 1).
double random_unit(std::uint32_t& state);

// The powers of two from 2 up to the largest one not above
// max(min(max(observed, 2), max_spawn_value), 2).
std::vector<int> spawn_values_for_observed(const Rcpp::List& config,
                                           int observed);

// `count` weights for the candidates, from spawn_distribution and (unless
// the distribution is "uniform") spawn_weight_decay.
std::vector<double> spawn_weights_for_values(const Rcpp::List& config,
                                             int count);

// One value drawn by weight; advances the state once unless there is a
// single candidate.
int draw_tile(const std::vector<int>& values,
              const std::vector<double>& weights, std::uint32_t& state);

// One tile for a board, the candidates following its largest tile.
int draw_tile_for_board(const Rcpp::List& config, const Board& board,
                        std::uint32_t& state);

// One tile, the candidates following the given observed value.
int draw_tile_for_observed(const Rcpp::List& config, int observed,
                           std::uint32_t& state);

// The queue of next_count tiles of a new game, drawn in order.
Rcpp::IntegerVector draw_queue(const Rcpp::List& config, const Board& board,
                               std::uint32_t& state);

#endif
