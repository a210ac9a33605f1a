# The test files that drive the compiled routines, as a list and as a
# regex on the names (the form of PLUMTIDE_TEST_FILTER): the rules' own
# tests, the fuzz and gctorture tests, and the R functions that call the
# routines on every move (games, records, policies, simulations). The
# memory checkers (tools/sanitize.sh, tools/valgrind.sh) run these. The
# lookahead search is R code over the fast drop, whose own tests are here;
# it and the tests of the R side alone (files and JSON, best scores, the
# console, the app, the documentation) hold no compiled code of ours and
# run once, in make test. The heaviest under valgrind come first, so that
# the files run side by side there finish together.
compiled_test_files=(drop generator records boundary continue fuzz simulate
  new-game animation merge game properties display gctorture config assist
  checks policies)
compiled_tests="^($(IFS='|'; echo "${compiled_test_files[*]}"))\$"
