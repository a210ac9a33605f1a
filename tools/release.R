# The files a release changes: DESCRIPTION's Version set to the release's
# and its Date to the release's date, NEWS.md's "# plumtide (development
# version)" heading turned into "# plumtide X.Y.Z", and the year of the
# release date in LICENSE and inst/CITATION. `make release VERSION=X.Y.Z`
# runs it, then builds, checks, commits and tags (see
# vignettes/articles/development.Rmd).
#
#   Rscript tools/release.R X.Y.Z [FOLDER] [DATE]
#
# FOLDER is the checkout (.), DATE the release date as YYYY-MM-DD (today).
# With SITE_URL set in the environment (make release SITE_URL=https://...),
# the site's address in _pkgdown.yml and DESCRIPTION's URL are set to it
# too (pkgdown wants the two to agree).
# Refuses, changing nothing, a version that is not X.Y.Z or not newer than
# the current one, a date that is not a date, and a NEWS.md whose first
# heading is not the development version's.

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

# DESCRIPTION's lines with the Date field set to `date`, added after the
# Version field when there is none.
set_date <- function(lines, date) {
  at <- grep("^Date:", lines)
  if (length(at) == 0) {
    version <- grep("^Version:", lines)
    return(append(lines, paste("Date:", date), after = version))
  }
  lines[at] <- paste("Date:", date)
  lines
}

# The lines of a file with the one line matching `pattern` rewritten by
# `replace(line)`; refuses a file with no such line, or more than one.
set_line <- function(lines, pattern, replace, file) {
  at <- grep(pattern, lines)
  if (length(at) != 1) {
    stop(sprintf("%s must have one line matching %s.", file, pattern))
  }
  lines[at] <- replace(lines[at])
  lines
}

# Rewrites the files of the checkout in `folder` for `version`, released
# on `date` ("YYYY-MM-DD").
release_files <- function(version, folder = ".", date = format(Sys.Date()),
                          site_url = Sys.getenv("SITE_URL")) {
  if (!grepl("^[0-9]+[.][0-9]+[.][0-9]+$", version)) {
    stop(sprintf('The version must be X.Y.Z, such as "0.2.0", not "%s".',
                 version))
  }
  if (!grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", date) ||
      is.na(as.Date(date, optional = TRUE))) {
    stop(sprintf('The date must be YYYY-MM-DD, such as "2026-03-01", not "%s".',
                 date))
  }
  year <- substr(date, 1, 4)
  paths <- file.path(folder, c("DESCRIPTION", "NEWS.md", "LICENSE",
                               "inst/CITATION"))
  files <- lapply(paths, readLines, encoding = "UTF-8")
  package <- trimws(sub("^Package:", "", grep("^Package:", files[[1]],
                                              value = TRUE)[1]))
  files[[1]] <- set_date(set_version(files[[1]], version), date)
  files[[2]] <- turn_news_heading(files[[2]], package, version)
  files[[3]] <- set_line(files[[3]], "^YEAR:", function(line) {
    paste("YEAR:", year)
  }, "LICENSE")
  files[[4]] <- set_line(files[[4]], "^year <- \"[0-9]{4}\"$", function(line) {
    sprintf('year <- "%s"', year)
  }, "inst/CITATION")
  if (nzchar(site_url)) {
    if (!grepl("^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~/-]*)?$", site_url)) {
      stop(sprintf('SITE_URL must be an https:// address, not "%s".',
                   site_url))
    }
    paths <- c(paths, file.path(folder, "_pkgdown.yml"))
    site <- readLines(paths[5], encoding = "UTF-8")
    files[[5]] <- set_line(site, "^url:", function(line) {
      paste("url:", site_url)
    }, "_pkgdown.yml")
    files[[1]] <- set_line(files[[1]], "^URL:", function(line) {
      paste("URL:", site_url)
    }, "DESCRIPTION")
  }
  # every file is checked before any is written
  for (i in seq_along(paths)) writeLines(files[[i]], paths[i], useBytes = TRUE)
  invisible(paths)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 1 || !nzchar(args[1])) {
    stop("Give the version: make release VERSION=X.Y.Z", call. = FALSE)
  }
  tryCatch(release_files(args[1], if (length(args) > 1) args[2] else ".",
                         if (length(args) > 2) args[3] else format(Sys.Date())),
           error = function(e) {
             message("release: ", conditionMessage(e))
             quit(status = 1)
           })
  cat(sprintf(paste("DESCRIPTION, NEWS.md, LICENSE and inst/CITATION now",
                    "say %s\n"), args[1]))
}
