// The seeded tile generator: a 32-bit linear congruential generator whose
// whole state travels in the game state, and the weighted draw of tiles.
#ifndef PLUMTIDE_GENERATOR_H
#define PLUMTIDE_GENERATOR_H

#include <Rcpp.h>

#include <array>
#include <cstdint>

#include "interface.h"

// A generator state (never 0) from any double: NaN, infinities and
// magnitudes of 2^63 or more give 1; otherwise the low 32 bits of the
// value truncated toward zero, with 0 replaced by 1.
std::uint32_t sanitize_seed(double x);

// The state after one step of the generator (never 0).
std::uint32_t next_seed(std::uint32_t state);

// Advances the state one step and returns it scaled into (0, 1).
double random_unit(std::uint32_t& state);

// Candidate values are powers of two from 2 to at most 2^30, the largest
// an int holds, so a draw never has more than 30 of them; fixed arrays
// spare the turn two heap allocations per draw.
constexpr int max_candidates = 30;

// The candidate values of a draw, ascending.
struct SpawnValues {
  int count = 0;
  std::array<int, max_candidates> values;
};

// The weights of a draw; weight i belongs to candidate i.
struct SpawnWeights {
  int count = 0;
  std::array<double, max_candidates> values;
};

// The powers of two from 2 up to the largest one not above
// max(min(max(observed, 2), max_spawn_value), 2).
SpawnValues spawn_values_for_observed(const NamedFields& config, int observed);

// `count` (at most 30) weights for the candidates, from spawn_distribution
// and, unless the distribution is "uniform", spawn_weight_decay.
SpawnWeights spawn_weights_for_values(const NamedFields& config, int count);

// One value drawn by weight; advances the state once unless there is a
// single candidate.
int draw_tile(const SpawnValues& values, const SpawnWeights& weights,
              std::uint32_t& state);

// One tile for a board, the candidates following its largest tile.
int draw_tile_for_board(const NamedFields& config, const Board& board,
                        std::uint32_t& state);

// One tile, the candidates following the given observed value.
int draw_tile_for_observed(const NamedFields& config, int observed,
                           std::uint32_t& state);

// The queue of next_count tiles of a new game, drawn in order.
Rcpp::IntegerVector draw_queue(const NamedFields& config, const Board& board,
                               std::uint32_t& state);

#endif
