# play_app(): what it checks and passes on before the app starts.

skip_if_not_installed("shiny")
skip_if_not_installed("jsonlite")

test_that("play_app() listens on 127.0.0.1 unless told otherwise", {
  expect_identical(plumtide:::run_options(), list(host = "127.0.0.1"))
  expect_identical(plumtide:::run_options(port = 80L, launch.browser = FALSE),
                   list(port = 80L, launch.browser = FALSE,
                        host = "127.0.0.1"))
  expect_identical(plumtide:::run_options(host = "0.0.0.0"),
                   list(host = "0.0.0.0"))
})

test_that("play_app() says how to install shiny when it is missing", {
  expect_error(plumtide:::check_shiny(installed = FALSE),
               paste0("`play_app()` needs the shiny package, which is not ",
                      "installed. ",
                      "Install it with install.packages(\"shiny\")."),
               fixed = TRUE, class = "plumtide_error")
  expect_null(plumtide:::check_shiny(installed = TRUE))
})

test_that("play_app() checks its configuration and seed before starting", {
  expect_error(play_app(list(rows = 0)), "`rows` must be from 1 to 50, not 0.",
               fixed = TRUE, class = "plumtide_error")
  expect_error(play_app(seed = "a"), "`seed` must be a single whole number",
               fixed = TRUE, class = "plumtide_error")
})
