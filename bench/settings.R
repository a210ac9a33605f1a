# The settings every benchmark script reads from the environment: a quick
# smoke run, the length and number of timed rounds, and whether a missed
# target fails the run. Sourced by bench.R and app.R.

env_flag <- function(name) {
  value <- Sys.getenv(name, "")
  nzchar(value) && !(tolower(value) %in% c("0", "false", "no"))
}

quick <- env_flag("PLUMTIDE_BENCH_QUICK")
seconds <- as.numeric(Sys.getenv("PLUMTIDE_BENCH_SECONDS",
                                 if (quick) "0.1" else "0.3"))
rounds <- as.integer(Sys.getenv("PLUMTIDE_BENCH_ROUNDS",
                                if (quick) "1" else "5"))
strict <- env_flag("PLUMTIDE_BENCH_STRICT")
if (is.na(seconds) || seconds <= 0) stop("PLUMTIDE_BENCH_SECONDS must be > 0")
if (is.na(rounds) || rounds < 1L) stop("PLUMTIDE_BENCH_ROUNDS must be >= 1")
