# Installs the R packages the project needs (named on the command line)
# and, with --system, the Debian packages it needs (a browser, the headers
# that packages built from source compile against). On Debian, as root, Debian's
# prebuilt r-cran-* packages come first: they install in seconds where
# building from source (shiny's web server, say) takes many minutes. What
# Debian does not package comes from the repository R is configured with,
# into the project-local library (the first entry of .libPaths(), set by
# the Makefile through R_LIBS).
#
# With --repository, the named packages come from R's configured
# repository whatever Debian has, so that the project library holds the
# current release (Rcpp, whose headers users compile against).
#
#   Rscript tools/deps.R Rcpp testthat
#   Rscript tools/deps.R --system chromium libcurl4-openssl-dev
#   Rscript tools/deps.R --repository Rcpp
args <- commandArgs(trailingOnly = TRUE)
system_mode <- identical(args[1], "--system")
repository_mode <- identical(args[1], "--repository")
wanted <- if (system_mode || repository_mode) args[-1] else args
lib <- .libPaths()[1]

# True when apt-get can install packages here (Debian, running as root).
can_apt <- function() {
  nzchar(Sys.which("apt-get")) && identical(Sys.info()[["effective_user"]], "root")
}

apt_updated <- FALSE
# Installs the Debian packages among `debs` that apt knows, quietly.
apt_install <- function(debs) {
  if (!apt_updated) {
    system2("apt-get", c("update", "-qq"))
    apt_updated <<- TRUE
  }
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

# The packages among `wanted` that the project library itself lacks (a
# copy elsewhere, such as Debian's, does not count).
missing_in_lib <- function() {
  wanted[!nzchar(vapply(wanted, function(pkg) {
    system.file(package = pkg, lib.loc = lib)
  }, character(1)))]
}

if (repository_mode) {
  todo <- missing_in_lib()
  if (length(todo) == 0) quit(status = 0)
  repos <- getOption("repos")
  if (length(repos) == 0 || any(repos == "@CRAN@")) {
    stop("No package repository is configured for R; cannot install: ",
         paste(todo, collapse = ", "), call. = FALSE)
  }
  message("Installing the current release from R's configured repository: ",
          paste(todo, collapse = ", "))
  try(utils::install.packages(todo, lib = lib, quiet = TRUE))
  todo <- missing_in_lib()
  if (length(todo) > 0) {
    stop("Could not install: ", paste(todo, collapse = ", "), call. = FALSE)
  }
  quit(status = 0)
}

# Looked up on disk, not loaded: loading would keep an old version of a
# shared dependency (rlang, say) in this session, and a package installed
# later that needs the newer one would then look missing.
missing_pkgs <- function() {
  wanted[!nzchar(vapply(wanted, function(pkg) system.file(package = pkg),
                        character(1)))]
}

todo <- missing_pkgs()
if (length(todo) == 0) quit(status = 0)

if (can_apt()) {
  apt_install(paste0("r-cran-", tolower(todo)))
  todo <- missing_pkgs()
}

repos <- getOption("repos")
if (length(todo) > 0 && length(repos) > 0 && !any(repos == "@CRAN@")) {
  message("Installing from R's configured repository: ",
          paste(todo, collapse = ", "))
  try(utils::install.packages(todo, lib = lib, quiet = TRUE))
  todo <- missing_pkgs()
  # Once more, with the build's output shown, for a download that failed on
  # the way or a build whose reason the log should show.
  if (length(todo) > 0) {
    message("Trying again: ", paste(todo, collapse = ", "))
    try(utils::install.packages(todo, lib = lib))
    todo <- missing_pkgs()
  }
}

if (length(todo) > 0) {
  stop("Could not install: ", paste(todo, collapse = ", "), call. = FALSE)
}
