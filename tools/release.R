# The files a release changes: DESCRIPTION's Version set to the release's
# and NEWS.md's "# plumtide (development version)" heading turned into
# "# plumtide X.Y.Z". `make release VERSION=X.Y.Z` runs it, then builds,
# checks, commits and tags (see vignettes/articles/development.Rmd).
#
#   Rscript tools/release.R X.Y.Z [FOLDER]   # FOLDER: the checkout (.)
#
# Refuses, changing nothing, a version that is not X.Y.Z or not newer than
# the current one, and a NEWS.md whose first heading is not the development
# version's.

# DESCRIPTION's lines with the Version field set to `version`.
set_version <- function(lines, version) {
  at <- grep("^Version:", lines)
  if (length(at) != 1) stop("DESCRIPTION must have one Version field.")
  current <- trimws(sub("^Version:", "", lines[at]))
  if (package_version(version) <= package_version(current)) {
    stop(sprintf("%s is not newer than the current version, %s.", version,
                 current))
  }
  lines[at] <- paste("Version:", version)
  lines
}

# NEWS.md's lines with the development version's heading turned into the
# release's.
turn_news_heading <- function(lines, package, version) {
  headings <- grep("^# ", lines)
  wanted <- sprintf("# %s (development version)", package)
  if (length(headings) == 0 || lines[headings[1]] != wanted) {
    stop(sprintf('The first heading of NEWS.md must be "%s".', wanted))
  }
  lines[headings[1]] <- sprintf("# %s %s", package, version)
  lines
}

# Rewrites both files of the checkout in `folder` for `version`.
release_files <- function(version, folder = ".") {
  if (!grepl("^[0-9]+[.][0-9]+[.][0-9]+$", version)) {
    stop(sprintf('The version must be X.Y.Z, such as "0.2.0", not "%s".',
                 version))
  }
  desc_path <- file.path(folder, "DESCRIPTION")
  news_path <- file.path(folder, "NEWS.md")
  desc <- readLines(desc_path, encoding = "UTF-8")
  package <- trimws(sub("^Package:", "", grep("^Package:", desc,
                                              value = TRUE)[1]))
  desc <- set_version(desc, version)
  news <- turn_news_heading(readLines(news_path, encoding = "UTF-8"),
                            package, version)
  writeLines(desc, desc_path, useBytes = TRUE)
  writeLines(news, news_path, useBytes = TRUE)
  invisible(c(desc_path, news_path))
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 1 || !nzchar(args[1])) {
    stop("Give the version: make release VERSION=X.Y.Z", call. = FALSE)
  }
  tryCatch(release_files(args[1], if (length(args) > 1) args[2] else "."),
           error = function(e) {
             message("release: ", conditionMessage(e))
             quit(status = 1)
           })
  cat(sprintf("DESCRIPTION and NEWS.md now say %s\n", args[1]))
}
