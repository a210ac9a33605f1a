# The sanitizer and valgrind runs of the suite (tools/sanitize.sh,
# tools/valgrind.sh) set PLUMTIDE_MEMCHECK; tests that start browsers or
# other R processes check only R-level behaviour there and run once, in the
# plain run, instead.
skip_under_memcheck <- function() {
  testthat::skip_if(nzchar(Sys.getenv("PLUMTIDE_MEMCHECK")),
                    "runs once, outside the memory checkers")
}

# A test that starts R processes of its own (writers, readers, crafted
# files): once, outside the memory checkers and CRAN, and only with callr.
skip_unless_processes <- function() {
  skip_under_memcheck()
  testthat::skip_on_cran()
  testthat::skip_if_not_installed("callr")
}
