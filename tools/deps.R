# Installs what the project needs: the R packages named on the command
# line, each at its current release in R's configured repository, and,
# with --system, the Debian packages it needs (system libraries, a
# browser, servers and tools; never R packages).
#
# R packages go into the project-local library (the first entry of
# .libPaths(), set by the Makefile through R_LIBS), together with every
# package they depend on (Depends, Imports, LinkingTo, recursively), so
# that what the tests load is what install.packages() gives a user today:
# a copy elsewhere (Debian's r-cran-* builds, say) does not count. A
# package already in the project library at its current release is left
# alone; the rest are built in parallel over the machine's cores.
#
#   Rscript tools/deps.R Rcpp testthat
#   Rscript tools/deps.R --system chromium libcurl4-openssl-dev
args <- commandArgs(trailingOnly = TRUE)
system_mode <- identical(args[1], "--system")
wanted <- if (system_mode) args[-1] else args
lib <- .libPaths()[1]

# True when apt-get can install packages here (Debian, running as root).
can_apt <- function() {
  nzchar(Sys.which("apt-get")) && identical(Sys.info()[["effective_user"]], "root")
}

# Installs the Debian packages among `debs` that apt knows, quietly.
apt_install <- function(debs) {
  system2("apt-get", c("update", "-qq"))
  known <- debs[vapply(debs, function(deb) {
    out <- suppressWarnings(system2("apt-cache", c("policy", deb),
                                    stdout = TRUE, stderr = FALSE))
    any(grepl("Candidate: [0-9]", out))
  }, logical(1))]
  if (length(known) == 0) return(invisible())
  message("Installing Debian packages: ", paste(known, collapse = " "))
  Sys.setenv(DEBIAN_FRONTEND = "noninteractive")
  system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends", known))
}

# The Debian packages among `debs` that are not installed.
deb_missing <- function(debs) {
  if (!nzchar(Sys.which("dpkg-query"))) return(debs)
  debs[vapply(debs, function(deb) {
    out <- suppressWarnings(system2("dpkg-query", c("-W", shQuote("-f=${Status}"), deb),
                                    stdout = TRUE, stderr = FALSE))
    !any(grepl("install ok installed", out, fixed = TRUE))
  }, logical(1))]
}

if (system_mode) {
  todo <- deb_missing(wanted)
  if (length(todo) > 0 && can_apt()) apt_install(todo)
  todo <- deb_missing(wanted)
  if (length(todo) > 0) {
    message("Not installed (the tests that need them will say so): ",
            paste(todo, collapse = ", "))
  }
  quit(status = 0)
}

repos <- getOption("repos")
if (length(repos) == 0 || any(repos == "@CRAN@")) {
  stop("No package repository is configured for R (options(repos)); ",
       "cannot install: ", paste(wanted, collapse = ", "), call. = FALSE)
}

# The repository's index: the current release of every package that
# builds on this R (a package whose current release needs a newer R is
# not listed, and the copy that came with R stays in use).
db <- utils::available.packages()

# The packages that come with R itself and are never installed apart.
base_pkgs <- rownames(utils::installed.packages(priority = "base"))

# Every package `pkgs` needs to load or build, and `pkgs` themselves.
needed <- function(pkgs) {
  deps <- tools::package_dependencies(pkgs, db = db, recursive = TRUE,
                                      which = c("Depends", "Imports", "LinkingTo"))
  setdiff(unique(c(pkgs, unlist(deps, use.names = FALSE))), base_pkgs)
}

# The version of `pkg` in the project library, or NA when it has none.
lib_version <- function(pkg) {
  file <- file.path(lib, pkg, "DESCRIPTION")
  if (!file.exists(file)) return(NA_character_)
  unname(read.dcf(file, fields = "Version")[1, 1])
}

# Of `pkgs`, those that the project library lacks or holds at a release
# other than the repository's current one.
out_of_date <- function(pkgs) {
  pkgs[vapply(pkgs, function(pkg) {
    have <- lib_version(pkg)
    is.na(have) || package_version(have) != package_version(db[pkg, "Version"])
  }, logical(1))]
}

all_needed <- needed(wanted)
unlisted <- setdiff(all_needed, rownames(db))
# A recommended package whose current release needs a newer R: the copy
# that came with R serves, as it does for a user of this R.
with_r <- unlisted[nzchar(vapply(unlisted, function(pkg) system.file(package = pkg),
                                 character(1)))]
if (length(setdiff(unlisted, with_r)) > 0) {
  stop("Not in R's configured repository: ",
       paste(setdiff(unlisted, with_r), collapse = ", "), call. = FALSE)
}
todo <- out_of_date(intersect(all_needed, rownames(db)))
if (length(todo) == 0) quit(status = 0)

# The cores this process may use: nproc counts those of its CPU affinity
# (a container's or taskset's share), where detectCores() counts the
# machine's.
usable_cores <- function() {
  n <- if (nzchar(Sys.which("nproc"))) {
    suppressWarnings(as.integer(system2("nproc", stdout = TRUE)[1]))
  }
  if (length(n) != 1L || is.na(n)) n <- parallel::detectCores()
  max(1L, n, na.rm = TRUE)
}
cores <- usable_cores()
# Each package's own compile in parallel too (R CMD INSTALL reads MAKEFLAGS).
if (!nzchar(Sys.getenv("MAKEFLAGS"))) Sys.setenv(MAKEFLAGS = paste0("-j", cores))
message(sprintf("Installing %d packages at their current release (%d cores): %s",
                length(todo), cores, paste(todo, collapse = " ")))
started <- Sys.time()
try(utils::install.packages(todo, lib = lib, Ncpus = cores, quiet = TRUE,
                            dependencies = FALSE))
todo <- out_of_date(todo)
# Once more, one at a time with the build's output shown, for a download
# that failed on the way or a build whose reason the log should show.
if (length(todo) > 0) {
  message("Trying again: ", paste(todo, collapse = ", "))
  try(utils::install.packages(todo, lib = lib, dependencies = FALSE))
  todo <- out_of_date(todo)
}
if (length(todo) > 0) {
  stop("Could not install: ", paste(todo, collapse = ", "), call. = FALSE)
}
message(sprintf("Installed in %.0f s", as.numeric(difftime(Sys.time(), started, units = "secs"))))
