# Runs the package's test suite against the installed package and ends
# with a one-line summary; the exit status is non-zero on any failure.
filter <- Sys.getenv("PLUMTIDE_TEST_FILTER", "")
# What the run tests against, first: the compiled code's results depend on
# R and on the Rcpp it was built with, and the tests on the releases of the
# packages that run games elsewhere, show progress, serve the app and knit.
versions <- function(pkgs) {
  vapply(pkgs, function(pkg) {
    if (nzchar(system.file(package = pkg))) {
      paste(pkg, utils::packageVersion(pkg))
    } else {
      paste(pkg, "(not installed)")
    }
  }, character(1))
}
cat(R.version.string, "\n", sep = "")
cat(strwrap(paste(versions(c("plumtide", "Rcpp", "future", "future.batchtools",
                              "parallelly", "progressr", "shiny", "testthat",
                              "knitr")), collapse = ", ")), sep = "\n")
# A development run, not CRAN's: run the snapshot and gctorture tests too.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
# Every file runs, however many fail, so that one run shows every failure.
testthat::set_max_fails(Inf)
res <- testthat::test_dir(
  "tests/testthat",
  package = "plumtide",
  load_package = "installed",
  filter = if (nzchar(filter)) filter else NULL,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
# Count every recorded expectation by its kind: the summary columns of the
# result only flag an error when it was the last thing a test recorded.
kinds <- unlist(lapply(res, function(test) {
  vapply(test$results, function(e) class(e)[1], character(1))
}))
failed <- sum(kinds %in% c("expectation_failure", "expectation_error"))
skipped <- sum(kinds == "expectation_skip")
passed <- sum(kinds == "expectation_success")
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0 || passed == 0) quit(status = 1)
