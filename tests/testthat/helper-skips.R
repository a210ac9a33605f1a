# Tests that start browsers or other R processes, or do R's work on the
# largest files, run once: in the plain development run (make test). Not on
# CRAN, where they would take minutes and cores a check may not use, and
# not under the memory checkers (tools/sanitize.sh and tools/valgrind.sh set
# PLUMTIDE_MEMCHECK), which are for the compiled code.
skip_unless_full_run <- function() {
  testthat::skip_if(nzchar(Sys.getenv("PLUMTIDE_MEMCHECK")),
                    "runs once, outside the memory checkers")
  testthat::skip_on_cran()
}

# A test that starts R processes of its own (writers, readers, crafted
# files): once, outside the memory checkers and CRAN, and only with callr.
skip_unless_processes <- function() {
  skip_unless_full_run()
  testthat::skip_if_not_installed("callr")
}
