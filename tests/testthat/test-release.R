# `make release VERSION=X.Y.Z` rewrites DESCRIPTION and NEWS.md through
# tools/release.R before it builds, checks, commits and tags; the rewriting
# is tried here on temporary copies of the checkout's own files, so no
# release is made.

release_tool <- function() {
  script <- test_path("..", "..", "tools", "release.R")
  if (!file.exists(script)) skip("the sources' tools are not here")
  normalizePath(script)
}

# The files a release rewrites.
release_paths <- c("DESCRIPTION", "NEWS.md", "LICENSE", "inst/CITATION",
                   "_pkgdown.yml")

# A temporary folder holding copies of the checkout's files that a release
# rewrites.
release_copy <- function(env = parent.frame()) {
  root <- test_path("..", "..")
  folder <- withr::local_tempdir(.local_envir = env)
  dir.create(file.path(folder, "inst"))
  file.copy(file.path(root, release_paths), file.path(folder, release_paths))
  folder
}

# The lines of each released file in `folder`.
release_lines <- function(folder) {
  stats::setNames(lapply(file.path(folder, release_paths), readLines),
                  release_paths)
}

# The lines that differ between two readings of the released files.
changed_lines <- function(before, after) {
  Filter(length, Map(function(b, a) {
    if (length(a) != length(b)) return(a)
    a[a != b]
  }, before, after))
}

test_that("the version is a release's under its heading, or a development one", {
  release_tool()
  version <- unclass(packageVersion("plumtide"))[[1]]
  news <- readLines(test_path("..", "..", "NEWS.md"), encoding = "UTF-8")
  heading <- grep("^# ", news, value = TRUE)[1]
  if (length(version) == 3) {
    # a release's commit
    expect_identical(heading, paste("# plumtide", packageVersion("plumtide")))
  } else {
    expect_length(version, 4)
    expect_gte(version[4], 9000)
    expect_identical(heading, "# plumtide (development version)")
  }
})

test_that("a release sets the version, its date and year, and the NEWS heading, nothing else", {
  script <- release_tool()
  folder <- release_copy()
  before <- release_lines(folder)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "9.8.7", shQuote(folder), "2031-02-03"),
                 stdout = TRUE, stderr = TRUE, env = "SITE_URL=")
  expect_null(attr(out, "status"))
  after <- release_lines(folder)
  changed <- changed_lines(before, after)
  expect_identical(names(changed), c("DESCRIPTION", "NEWS.md", "LICENSE",
                                     "inst/CITATION"))
  expect_identical(setdiff(after$DESCRIPTION, before$DESCRIPTION),
                   c("Version: 9.8.7", "Date: 2031-02-03"))
  expect_identical(changed$NEWS.md, "# plumtide 9.8.7")
  expect_identical(grep("^# ", after$NEWS.md, value = TRUE)[1],
                   "# plumtide 9.8.7")
  expect_identical(changed$LICENSE, "YEAR: 2031")
  expect_identical(changed$`inst/CITATION`, 'year <- "2031"')
  # the citation says the year it was released in
  citation <- utils::readCitationFile(file.path(folder, "inst", "CITATION"),
                                      meta = list(Version = "9.8.7",
                                                  Encoding = "UTF-8"))
  expect_identical(citation$year, "2031")
  expect_match(format(citation, style = "text"), "(2031)", fixed = TRUE)
  # with the site's address, that too
  folder <- release_copy()
  before <- release_lines(folder)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "9.8.7", shQuote(folder), "2031-02-03"),
                 stdout = TRUE, stderr = TRUE,
                 env = "SITE_URL=https://games.example.net/plumtide/")
  expect_null(attr(out, "status"))
  changed <- changed_lines(before, release_lines(folder))
  expect_identical(changed$`_pkgdown.yml`,
                   "url: https://games.example.net/plumtide/")
  expect_true("URL: https://games.example.net/plumtide/" %in%
                changed$DESCRIPTION)
})

test_that("a release refuses a bad version or heading and changes nothing", {
  script <- release_tool()
  run <- function(version, folder, date = NA, site_url = NA) {
    date <- if (is.na(date)) "2031-02-03" else date
    site_url <- if (is.na(site_url)) "" else site_url
    suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
            c(shQuote(script), shQuote(version), shQuote(folder),
              shQuote(date)),
            stdout = TRUE, stderr = TRUE,
            env = paste0("SITE_URL=", shQuote(site_url))))
  }
  folder <- release_copy()
  before <- release_lines(folder)
  cases <- list(
    c("0.2", "The version must be X.Y.Z"),
    c("1.0.0.9001", "The version must be X.Y.Z"),
    c("0.0.9", "is not newer than the current version"),
    c("v1.0.0", "The version must be X.Y.Z"),
    c("9.0.0 2031-02-30", "The date must be YYYY-MM-DD"),
    c("9.0.0 3rd", "The date must be YYYY-MM-DD"),
    c("9.0.0 2031-02-03 http://x.example.org/", "SITE_URL must be an https://")
  )
  for (case in cases) {
    parts <- strsplit(case[1], " ")[[1]]
    out <- run(parts[1], folder, date = parts[2], site_url = parts[3])
    expect_identical(attr(out, "status"), 1L, label = case[1])
    expect_match(paste(out, collapse = "\n"), case[2], fixed = TRUE,
                 label = case[1])
  }
  expect_identical(release_lines(folder), before)
  # a file without the line the release sets is refused, all left alone
  license <- file.path(folder, "LICENSE")
  writeLines("COPYRIGHT HOLDER: plumtide developers", license)
  out <- run("9.0.0", folder)
  expect_identical(attr(out, "status"), 1L)
  expect_match(paste(out, collapse = "\n"),
               "LICENSE must have one line matching ^YEAR:", fixed = TRUE)
  expect_identical(release_lines(folder)[-3], before[-3])
  writeLines(before$LICENSE, license)
  # Released once, the heading is no longer the development one: a second
  # release on the same files is refused.
  expect_null(attr(run("9.0.0", folder), "status"))
  out <- run("9.0.1", folder)
  expect_identical(attr(out, "status"), 1L)
  expect_match(paste(out, collapse = "\n"),
               'The first heading of NEWS.md must be "# plumtide (development version)"',
               fixed = TRUE)
  expect_identical(readLines(file.path(folder, "DESCRIPTION"))[
    grep("^Version", before[[1]])], "Version: 9.0.0")
})

test_that("results and saved files name the exact version that made them", {
  version <- as.character(packageVersion("plumtide"))
  runs <- attr(simulate_games(2, "random", game_config(rows = 3, cols = 3),
                              seed = 1)$run, "runs")
  expect_identical(vapply(runs, `[[`, "", "version"), rep(version, length(runs)))
  path <- withr::local_tempfile(fileext = ".json")
  save_game(new_game(seed = 1), path)
  expect_identical(jsonlite::read_json(path)$package_version, version)
})
