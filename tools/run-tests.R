# Runs the package's test suite against the installed package and ends
# with a one-line summary; the exit status is non-zero on any failure.
filter <- Sys.getenv("PLUMTIDE_TEST_FILTER", "")
res <- testthat::test_dir(
  "tests/testthat",
  package = "plumtide",
  load_package = "installed",
  filter = if (nzchar(filter)) filter else NULL,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, sum(df$skipped)))
if (failed > 0 || nrow(df) == 0) quit(status = 1)
