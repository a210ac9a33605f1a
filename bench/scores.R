# Reading the best scores at the file's limits: 1,000 entries holding
# 625,000 moves in all, their checks remembered in the file. Times a read
# as a new R session does it (nothing remembered in memory) and as
# high_scores() does it again; the target is under half a second each.
# `make bench` runs it (or `Rscript bench/scores.R` after `make install`);
# the settings of bench/settings.R apply (PLUMTIDE_BENCH_ROUNDS,
# PLUMTIDE_BENCH_STRICT; PLUMTIDE_BENCH_QUICK=1 times one round).
#
# Latest figures (R 4.2.2, jsonlite 1.8; processor time,
# PLUMTIDE_BENCH_CPU=1, median of 15 rounds, the machine's other core idle):
# a new session 0.40 to 0.54 s, again 0.06 s. This machine's speed wanders
# from minute to minute, so the figures were taken in turns with the
# previous version, which read 0.73 to 0.90 s at the same times (and 0.51 s
# on a quieter day); 0.85 to 0.95 s before the moves were read apart from
# the parser and the entries checked all at once, and 1.7 to 2.9 s before
# the digests were made once. Reading 625,000 numbers is still about a
# third of a read; the rest is spread over checking 1,000 entries, and
# the garbage collections the large vectors of both bring.

source(file.path("bench", "settings.R"))
suppressPackageStartupMessages(library(plumtide))

target <- 0.5
folder <- tempfile("plumtide-bench-")
dir.create(folder)
old <- options(plumtide.data_dir = folder)
on.exit({
  options(old)
  unlink(folder, recursive = TRUE)
})

# A table at its limits: 100 configurations of ten entries, each entry
# holding its share of the moves. The entries are written as checked (as
# the table keeps them once replayed), so reading them replays nothing.
entries_at_limits <- function() {
  n <- plumtide:::max_scores_entries
  per_entry <- plumtide:::max_scores_moves %/% n
  lapply(seq_len(n), function(i) {
    plumtide:::new_entry(list(
      config = game_config(rows = 50, cols = 50,
                           spawn_weight_decay = (i - 1) %/% 10 / 100),
      seed = i, score = 1e6 - i, move_count = per_entry,
      continues_used = 0L, largest_tile = 2048L,
      date = "2024-05-01T12:30:00Z",
      moves = rep_len(1:50, per_entry)))
  })
}

path <- file.path(folder, "high-scores.json")
plumtide:::write_scores(entries_at_limits(), path)
cat(sprintf("Best-score file at its limits: %s bytes, %d entries.\n",
            format(file.size(path), big.mark = ","),
            plumtide:::max_scores_entries))

forget <- function() {
  for (memory in list(plumtide:::verified_entries, plumtide:::last_scores,
                      plumtide:::last_keys,
                      plumtide:::last_config)) {
    rm(list = ls(memory), envir = memory)
  }
}
time_read <- function(fresh) {
  vapply(seq_len(rounds), function(i) {
    if (fresh) forget()
    gc(FALSE)
    unname(system.time(high_scores())[[measure]])
  }, numeric(1))
}

# Elapsed time by default; PLUMTIDE_BENCH_CPU=1 takes the processor time
# instead, for a machine that others share.
measure <- if (env_flag("PLUMTIDE_BENCH_CPU")) "user.self" else "elapsed"

results <- c(new_session = stats::median(time_read(TRUE)),
             again = stats::median(time_read(FALSE)))
for (name in names(results)) {
  cat(sprintf("  high_scores(), %-12s %6.3f s (median of %d)%s\n", name,
              results[[name]], rounds,
              if (results[[name]] > target) "  OVER the target" else ""))
}
if (strict && any(results > target)) {
  stop(sprintf("Reading the best scores at their limits took over %s s.",
               target))
}
