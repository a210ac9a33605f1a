# `make release VERSION=X.Y.Z` rewrites DESCRIPTION and NEWS.md through
# tools/release.R before it builds, checks, commits and tags; the rewriting
# is tried here on temporary copies of the checkout's own files, so no
# release is made.

release_tool <- function() {
  script <- test_path("..", "..", "tools", "release.R")
  if (!file.exists(script)) skip("the sources' tools are not here")
  normalizePath(script)
}

# A temporary folder holding copies of the checkout's DESCRIPTION and NEWS.md.
release_copy <- function(env = parent.frame()) {
  root <- test_path("..", "..")
  folder <- withr::local_tempdir(.local_envir = env)
  file.copy(file.path(root, c("DESCRIPTION", "NEWS.md")), folder)
  folder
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

test_that("a release sets the version and turns the NEWS heading, nothing else", {
  script <- release_tool()
  folder <- release_copy()
  desc_before <- readLines(file.path(folder, "DESCRIPTION"))
  news_before <- readLines(file.path(folder, "NEWS.md"))
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "9.8.7", shQuote(folder)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  desc <- readLines(file.path(folder, "DESCRIPTION"))
  news <- readLines(file.path(folder, "NEWS.md"))
  changed <- which(desc != desc_before)
  expect_identical(desc[changed], "Version: 9.8.7")
  changed <- which(news != news_before)
  expect_identical(news[changed], "# plumtide 9.8.7")
  expect_identical(news_before[changed], "# plumtide (development version)")
  expect_identical(grep("^# ", news, value = TRUE)[1], "# plumtide 9.8.7")
})

test_that("a release refuses a bad version or heading and changes nothing", {
  script <- release_tool()
  run <- function(version, folder) {
    suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
            c(shQuote(script), shQuote(version), shQuote(folder)),
            stdout = TRUE, stderr = TRUE))
  }
  folder <- release_copy()
  before <- lapply(file.path(folder, c("DESCRIPTION", "NEWS.md")), readLines)
  cases <- list(
    c("0.2", "The version must be X.Y.Z"),
    c("1.0.0.9001", "The version must be X.Y.Z"),
    c("0.0.9", "is not newer than the current version"),
    c("v1.0.0", "The version must be X.Y.Z")
  )
  for (case in cases) {
    out <- run(case[1], folder)
    expect_identical(attr(out, "status"), 1L, label = case[1])
    expect_match(paste(out, collapse = "\n"), case[2], fixed = TRUE,
                 label = case[1])
  }
  expect_identical(lapply(file.path(folder, c("DESCRIPTION", "NEWS.md")),
                          readLines), before)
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
