# The sanitizer and valgrind runs of the suite (tools/sanitize.sh,
# tools/valgrind.sh) set PLUMTIDE_MEMCHECK; tests that start browsers or
# other R processes check only R-level behaviour there and run once, in the
# plain run, instead.
skip_under_memcheck <- function() {
  testthat::skip_if(nzchar(Sys.getenv("PLUMTIDE_MEMCHECK")),
                    "runs once, outside the memory checkers")
}
