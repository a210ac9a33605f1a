# The test files that drive the compiled routines, as a regex on the
# names (the form of PLUMTIDE_TEST_FILTER): the rules' own tests, the fuzz
# and gctorture tests, and the R functions that call the routines on every
# move (games, records, policies, simulations). The lookahead search is R
# code over the fast drop, whose own tests are here, and runs once. The
# memory checkers (tools/sanitize.sh, tools/valgrind.sh) run these; the
# tests of the R side alone (files and JSON, best scores, the console, the
# app, the documentation) hold no compiled code of ours and run once, in
# make test.
compiled_tests='^(animation|boundary|continue|drop|fuzz|gctorture|generator|merge|new-game|properties|game|assist|policies|simulate|records|checks|config|display)$'
