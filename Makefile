# Everything runs against a project-local library in .lib, so nothing
# outside the checkout is needed beyond R itself.
R_LIB := $(CURDIR)/.lib
export R_LIBS := $(R_LIB)
R ?= R
RSCRIPT ?= Rscript
PKG_SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard src/*.cpp src/*.h src/Makevars) \
  $(wildcard inst/app/*) $(wildcard inst/schema/*) $(wildcard inst/templates/*) \
  $(wildcard inst/CITATION) $(wildcard inst/extdata/*) \
  $(wildcard vignettes/*.Rmd)
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := plumtide_$(VERSION).tar.gz

.PHONY: all deps deps-docs install test play app check sanitize valgrind bench clean \
  site readme serve bench-load release api-check lint

all: test

$(R_LIB):
	mkdir -p $(R_LIB)

# The R packages the package and its tests use (heavy ones are suggested
# by the package but installed here so that every test runs), each at its
# current release in R's configured repository, with everything they need,
# into .lib (tools/deps.R); Debian's packages only for what R packages
# build against and the tools and servers the tests start: the headless
# browser of the app's tests (with a colour emoji font, for the squares of
# the result to share in its pictures), nginx with its stream module and
# njs (its JavaScript, for the guard in front of each process) for
# serve_app(), PostgreSQL for the shared scores, Slurm with its accounting
# (slurmdbd on MariaDB), pandoc for the vignettes, strace to see that files
# are flushed to the disk.
R_DEPS := Rcpp cli DBI filelock fs generics globals jsonlite openssl RSQLite \
  testthat withr shiny htmltools future future.batchtools \
  batchtools brew parallelly progressr chromote callr processx ps curl \
  RPostgres gifski knitr rmarkdown dplyr vctrs lifecycle rlang av ragg
# The documentation's and the style's tools (the site, the manual pages,
# the linter), installed by `make deps-docs` for the targets that use them.
DOC_DEPS := roxygen2 pkgdown lintr
SYSTEM_DEPS := libcurl4-openssl-dev libssl-dev libpq-dev libxml2-dev libuv1-dev \
  libfontconfig1-dev libfreetype6-dev libharfbuzz-dev libfribidi-dev \
  libpng-dev libjpeg-dev libtiff-dev libwebp-dev libavfilter-dev cargo \
  chromium fonts-noto-color-emoji pandoc qpdf nginx libnginx-mod-stream \
  libnginx-mod-stream-js postgresql mariadb-server munge slurmctld slurmd \
  slurmdbd slurm-client strace

# The Node.js tools of the tests, each at the exact versions its
# package-lock.json pins, into its git-ignored node_modules: axe-core, the
# accessibility checker the app's browser tests inject into the page, and
# Ajv, the JSON Schema validator of the files' tests; ws, the WebSocket
# client of the load test's simulated players; and the scripts pkgdown
# bundles into the website, pinned so that it builds without a network
# (tools/site.R).
NODE_TOOLS := tools/axe tools/schema-check bench/load tools/site-assets

deps: | $(R_LIB)
	$(RSCRIPT) tools/deps.R --system $(SYSTEM_DEPS)
	command -v npm >/dev/null || $(RSCRIPT) tools/deps.R --system nodejs npm
	$(RSCRIPT) tools/deps.R $(R_DEPS)
	@for tool in $(NODE_TOOLS); do \
	  if [ -d $$tool/node_modules ]; then :; \
	  elif command -v npm >/dev/null 2>&1; then \
	    (cd $$tool && npm ci --no-audit --no-fund --silent) || exit 1; \
	  else echo "npm not found: the tests that need $$tool will skip"; fi; \
	done

deps-docs: deps
	$(RSCRIPT) tools/deps.R $(DOC_DEPS)

$(R_LIB)/plumtide/DESCRIPTION: $(PKG_SOURCES) | $(R_LIB)
	$(MAKE) deps
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(R_LIB) .

install: $(R_LIB)/plumtide/DESCRIPTION

test: install
	$(RSCRIPT) tools/run-tests.R

# The tests that drive the compiled code (tools/compiled-tests.sh) against
# a build with AddressSanitizer and UBSan in .lib-san;
# fails on any sanitizer report.
sanitize: | $(R_LIB)
	$(MAKE) deps
	R="$(R)" RSCRIPT="$(RSCRIPT)" bash tools/sanitize.sh

# The tests that drive the compiled routines under valgrind's memcheck
# (fewer random cases); fails on any memcheck error.
valgrind: install
	R="$(R)" bash tools/valgrind.sh

# The compiled code against R's API as R 4.6 sees it: no undefined symbol
# of the library on R 4.6.0's non-API list (tools/nonapi.txt), and every
# unit compiling against R 4.6.0's headers, found at R46_INCLUDE (skipped,
# saying so, when they are not there). Each half is first shown to refuse
# a file that calls ATTRIB.
R46_INCLUDE ?= ../shared/r-4.6/include
api-check: install
	R="$(R)" R_LIB="$(R_LIB)" R46_INCLUDE="$(R46_INCLUDE)" bash tools/api-check.sh

play: install
	$(RSCRIPT) -e 'plumtide::play()'

# The game in the browser, on 127.0.0.1 (APP_PORT=8080 by default); open
# the address it prints. Ctrl+C stops it.
APP_PORT ?= 8080
app: install
	@echo "plumtide is at http://127.0.0.1:$(APP_PORT)/ (Ctrl+C stops it)"
	$(RSCRIPT) -e 'plumtide::play_app(port = $(APP_PORT), launch.browser = FALSE)'

# The app from WORKERS play_app() processes (4 by default) behind nginx at
# http://127.0.0.1:$(APP_PORT)/, each browser kept on one process by a
# cookie (or its address), a process that stops started again; see
# ?serve_app. Ctrl+C stops them all.
WORKERS ?= 4
serve: install
	$(RSCRIPT) -e 'plumtide::serve_app(workers = $(WORKERS), port = $(APP_PORT), wait = TRUE)'

$(TARBALL): $(PKG_SOURCES)
	$(MAKE) deps
	$(R) CMD build .

# The CRAN incoming checks that need the network are switched off; the
# run fails on any ERROR or WARNING in the check's log.
check: $(TARBALL) | $(R_LIB)
	mkdir -p .check
	_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  $(R) CMD check --as-cran --no-manual --output=$(CURDIR)/.check $(TARBALL)
	@! grep -E '^Status:.*(ERROR|WARNING)' .check/plumtide.Rcheck/00check.log

# The R code against the package's style (.lintr.R, with lintr from
# DOC_DEPS): every lint is printed and counted. LINT_STRICT=1 makes any
# lint fail the target. The package is installed first: lintr reads its
# namespace to know the functions the files define for one another.
LINT_STRICT ?= 0
lint: deps-docs install
	PLUMTIDE_LINT_STRICT=$(LINT_STRICT) $(RSCRIPT) tools/lint.R

# Speed of the drop turn, measured against a routine that does only the
# work at the boundary to R, then the app's server work per turn, then
# the cost per game of checkpoints and of Slurm jobs (and the time to
# submit a job), then the default chunks on multisession workers against
# this session and against chunk sizes picked by hand;
# PLUMTIDE_BENCH_QUICK=1 makes it a smoke run.
bench: install
	$(RSCRIPT) bench/bench.R
	$(RSCRIPT) bench/lookahead.R
	$(RSCRIPT) bench/app.R
	$(RSCRIPT) bench/app-requests.R
	$(RSCRIPT) bench/checkpoint.R
	$(RSCRIPT) bench/chunking.R
	$(RSCRIPT) bench/scores.R

# Simulated players, on an open schedule, and attacks (a flood of moves,
# repeated starts, many tabs, a huge message, tabs that do not read, many
# uploads) against one app process and against serve_app()'s set behind
# nginx, with a bystander's times (several minutes);
# PLUMTIDE_BENCH_QUICK=1 makes it a smoke run of about two minutes.
bench-load: install
	$(RSCRIPT) bench/load.R

# The website (reference, articles, NEWS) built with pkgdown into _site/,
# then every internal link and image of its pages checked against the files.
site: install deps-docs
	$(RSCRIPT) tools/site.R

# README.md knitted from README.Rmd, its printed numbers made by the
# installed package (a test compares them).
readme: install
	$(RSCRIPT) tools/readme.R

# A release: `make release VERSION=X.Y.Z` on a clean checkout sets the
# version and today's date in DESCRIPTION, turns NEWS.md's development
# heading into the release's, sets the year in LICENSE and the citation
# (and, given SITE_URL=https://..., the site's address in _pkgdown.yml),
# reinstalls, knits the README again, adds the release's
# old-file fixtures, builds and checks the tarball, commits and makes the
# annotated tag vX.Y.Z (pushed by hand). Stops at the first failure, before
# the commit; see vignettes/articles/development.Rmd.
release:
	@case "$(VERSION)" in [0-9]*.[0-9]*.[0-9]*) ;; \
	  *) echo "release: give the version, make release VERSION=X.Y.Z"; exit 1;; esac
	@git diff --quiet HEAD && test -z "$$(git status --porcelain)" || \
	  { echo "release: commit or stash every change first"; exit 1; }
	@! git rev-parse -q --verify "refs/tags/v$(VERSION)" >/dev/null || \
	  { echo "release: the tag v$(VERSION) exists already"; exit 1; }
	SITE_URL="$(SITE_URL)" $(RSCRIPT) tools/release.R $(VERSION)
	$(MAKE) install readme
	$(RSCRIPT) tools/make-fixtures.R
	$(MAKE) check VERSION=$(VERSION)
	git add DESCRIPTION NEWS.md LICENSE inst/CITATION _pkgdown.yml README.md tests/testthat/fixtures
	git commit -q -m "plumtide $(VERSION)"
	git tag -a "v$(VERSION)" -m "plumtide $(VERSION)"
	@echo "Tagged v$(VERSION). Next: set Version to $(VERSION).9000 and add a"
	@echo "'# plumtide (development version)' heading to NEWS.md."

clean:
	rm -rf $(R_LIB)/plumtide .check $(TARBALL) src/*.o src/*.so _site
