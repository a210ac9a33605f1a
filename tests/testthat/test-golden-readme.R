# Every number the README prints comes from knitting README.Rmd with the
# package (tools/readme.R); knitted again, it must give README.md exactly,
# or the README shows what this version no longer gives.

test_that("README.md is what README.Rmd gives with this version", {
  root <- test_path("..", "..")
  readme <- file.path(root, "README.md")
  skip_if_not(file.exists(readme), "no README here (an installed package)")
  source_file <- file.path(root, "README.Rmd")
  expect_true(file.exists(source_file),
              label = "README.Rmd beside README.md")
  skip_if_not_installed("knitr")
  source(file.path(root, "tools", "knit-readme.R"), local = TRUE)
  knitted <- knit_readme(source_file)
  written <- readLines(readme, encoding = "UTF-8")
  expect_identical(written, knitted, info = paste(
    "README.md differs from what README.Rmd gives with this version of",
    "plumtide: run `make readme` and look at the difference (if printed",
    "results changed, say so in NEWS.md)."))
})
