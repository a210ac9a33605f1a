#include "generator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double two_pow_32 = 4294967296.0;
constexpr double two_pow_63 = 9223372036854775808.0;

}  // namespace

std::uint32_t sanitize_seed(double x) {
  if (std::isnan(x) || std::isinf(x) || std::fabs(x) >= two_pow_63) return 1;
  // Conversion through int64 truncates toward zero; the cast to uint32
  // keeps the low 32 bits (two's complement for negative values).
  std::uint32_t state =
      static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
  return state == 0 ? 1 : state;
}

std::uint32_t next_seed(std::uint32_t state) {
  std::uint32_t next = state * 1664525u + 1013904223u;
  return next == 0 ? 1 : next;
}

double random_unit(std::uint32_t& state) {
  state = next_seed(state);
  return static_cast<double>(state) / two_pow_32;
}

SpawnValues spawn_values_for_observed(const NamedFields& config, int observed) {
  int cap = as_scalar_int(list_field(config, field::max_spawn_value));
  // A cap below 2, NA (the smallest int) included, still allows 2.
  int limit = std::max(observed, 2);
  limit = std::min(limit, cap);
  limit = std::max(limit, 2);
  SpawnValues values;
  // Doubling in 64 bits: with a cap of INT_MAX the step past 2^30 would
  // otherwise overflow an int.
  for (std::int64_t value = 2; value <= limit; value *= 2) {
    values.values[values.count++] = static_cast<int>(value);
  }
  return values;
}

SpawnWeights spawn_weights_for_values(const NamedFields& config, int count) {
  SpawnWeights weights;
  weights.count = std::min(std::max(count, 0), max_candidates);
  count = weights.count;
  weights.values.fill(0.0);
  // R keeps one CHARSXP per ASCII text, so comparing CHARSXPs compares the
  // texts exactly (case included).
  SEXP name = as_single_charsxp(list_field(config, field::spawn_distribution));
  if (name == distribution::uniform.charsxp) {
    std::fill(weights.values.begin(), weights.values.begin() + count, 1.0);
    return weights;
  }
  double decay = as_scalar_double(list_field(config, field::spawn_weight_decay));
  bool favour_high = name == distribution::weighted_high.charsxp;
  // Repeated multiplication, not pow(): the draws depend on these exact
  // floating-point values.
  double weight = 1.0;
  for (int i = 0; i < count; ++i) {
    weights.values[favour_high ? count - 1 - i : i] = weight;
    weight *= decay;
  }
  return weights;
}

int draw_tile(const SpawnValues& values, const SpawnWeights& weights,
              std::uint32_t& state) {
  if (values.count == 1) return values.values[0];
  // Plain left-to-right sums: the running sum must end exactly at the
  // total so that some candidate is always chosen.
  double sum = 0.0;
  for (int i = 0; i < weights.count; ++i) sum += weights.values[i];
  double target = random_unit(state) * sum;
  double running = 0.0;
  for (int i = 0; i < values.count; ++i) {
    running += weights.values[i];
    if (running >= target) return values.values[i];
  }
  return values.values[values.count - 1];
}

int draw_tile_for_board(const NamedFields& config, const Board& board,
                        std::uint32_t& state) {
  return draw_tile_for_observed(config, board_max_value(board), state);
}

int draw_tile_for_observed(const NamedFields& config, int observed,
                           std::uint32_t& state) {
  SpawnValues values = spawn_values_for_observed(config, observed);
  SpawnWeights weights = spawn_weights_for_values(config, values.count);
  return draw_tile(values, weights, state);
}

Rcpp::IntegerVector draw_queue(const NamedFields& config, const Board& board,
                               std::uint32_t& state) {
  int count = as_scalar_int(list_field(config, field::next_count));
  if (count < 0) {
    Rcpp::stop("next_count must be zero or more.");
  }
  Rcpp::IntegerVector queue(count);
  for (int i = 0; i < count; ++i) {
    queue[i] = draw_tile_for_board(config, board, state);
  }
  return queue;
}
