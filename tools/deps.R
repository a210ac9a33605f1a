# Installs the packages the project needs into the project-local library
# (the first entry of .libPaths(), set by the Makefile through R_LIBS).
# It uses the repository R is configured with; when that fails or is not
# set, it falls back to Debian's prebuilt r-cran-* packages.
wanted <- commandArgs(trailingOnly = TRUE)
lib <- .libPaths()[1]
missing_pkgs <- function() {
  wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
}

todo <- missing_pkgs()
if (length(todo) == 0) quit(status = 0)

repos <- getOption("repos")
if (length(repos) > 0 && !any(repos == "@CRAN@")) {
  message("Installing from R's configured repository: ", paste(todo, collapse = ", "))
  try(utils::install.packages(todo, lib = lib, quiet = TRUE))
  todo <- missing_pkgs()
}

if (length(todo) > 0 && nzchar(Sys.which("apt-get"))) {
  debs <- paste0("r-cran-", tolower(todo))
  message("Installing Debian packages: ", paste(debs, collapse = " "))
  system2("apt-get", c("update", "-qq"))
  system2("apt-get", c("install", "-y", "-qq", debs))
  todo <- missing_pkgs()
}

if (length(todo) > 0) {
  stop("Could not install: ", paste(todo, collapse = ", "), call. = FALSE)
}
