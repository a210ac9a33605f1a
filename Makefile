# Everything runs against a project-local library in .lib, so nothing
# outside the checkout is needed beyond R itself.
R_LIB := $(CURDIR)/.lib
export R_LIBS := $(R_LIB)
R ?= R
RSCRIPT ?= Rscript
PKG_SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard src/*.cpp src/*.h src/Makevars) \
  $(wildcard inst/app/*)
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := plumtide_$(VERSION).tar.gz

.PHONY: all deps install test play app check sanitize valgrind bench clean

all: test

$(R_LIB):
	mkdir -p $(R_LIB)

# The packages the package and its tests use (heavy ones are suggested
# by the package but installed here so that every test runs), and the
# headless browser of the app's tests.
R_DEPS := Rcpp testthat withr cli jsonlite filelock shiny future future.apply \
  progressr chromote callr

deps: | $(R_LIB)
	$(RSCRIPT) tools/deps.R --system chromium libcurl4-openssl-dev
	$(RSCRIPT) tools/deps.R $(R_DEPS)

$(R_LIB)/plumtide/DESCRIPTION: $(PKG_SOURCES) | $(R_LIB)
	$(MAKE) deps
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(R_LIB) .

install: $(R_LIB)/plumtide/DESCRIPTION

test: install
	$(RSCRIPT) tools/run-tests.R

# The suite against a build with AddressSanitizer and UBSan in .lib-san;
# fails on any sanitizer report.
sanitize: | $(R_LIB)
	$(MAKE) deps
	R="$(R)" RSCRIPT="$(RSCRIPT)" bash tools/sanitize.sh

# The suite under valgrind's memcheck (fewer random cases); fails on any
# memcheck error.
valgrind: install
	R="$(R)" bash tools/valgrind.sh

play: install
	$(RSCRIPT) -e 'plumtide::play()'

# The game in the browser, on 127.0.0.1 (APP_PORT=8080 by default); open
# the address it prints. Ctrl+C stops it.
APP_PORT ?= 8080
app: install
	@echo "plumtide is at http://127.0.0.1:$(APP_PORT)/ (Ctrl+C stops it)"
	$(RSCRIPT) -e 'plumtide::play_app(port = $(APP_PORT), launch.browser = FALSE)'

$(TARBALL): $(PKG_SOURCES)
	$(MAKE) deps
	$(R) CMD build --no-build-vignettes .

# The CRAN incoming checks that need the network are switched off; the
# run fails on any ERROR or WARNING in the check's log.
check: $(TARBALL) | $(R_LIB)
	mkdir -p .check
	_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  $(R) CMD check --as-cran --no-manual --output=$(CURDIR)/.check $(TARBALL)
	@! grep -E '^Status:.*(ERROR|WARNING)' .check/plumtide.Rcheck/00check.log

# Speed of the drop turn, measured against a routine that does only the
# work at the boundary to R, then the app's server work per turn;
# PLUMTIDE_BENCH_QUICK=1 makes it a smoke run.
bench: install
	$(RSCRIPT) bench/bench.R
	$(RSCRIPT) bench/lookahead.R
	$(RSCRIPT) bench/app.R

clean:
	rm -rf $(R_LIB)/plumtide .check $(TARBALL) src/*.o src/*.so
