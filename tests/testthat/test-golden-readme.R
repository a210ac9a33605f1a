# Every number the README prints comes from knitting README.Rmd with the
# package (tools/readme.R); knitted again, it must say what README.md says,
# or the README shows what this version no longer gives. What is compared
# is what a reader reads: the text, the code and the results. How knitr
# writes the opening line of a code block ("```r", "``` r") changes with
# its releases and is not compared.

# The README's lines with each code block's opening line reduced to the
# block's language.
readme_content <- function(lines) {
  fence <- grepl("^```", lines)
  lines[fence] <- sub("^```[[:space:]{]*([[:alnum:]]*).*$", "```\\1",
                      lines[fence])
  lines
}

test_that("the README's content is told apart from knitr's fence style", {
  expect_identical(
    readme_content(c("```r", "``` r", "```{r}", "``` sh", "```",
                     "x <- 1", "#> ``` r")),
    c("```r", "```r", "```r", "```sh", "```", "x <- 1", "#> ``` r"))
  # a result or a line of code that differs still differs
  expect_false(identical(readme_content(c("``` r", "1 + 1", "#> [1] 2")),
                         readme_content(c("```r", "1 + 1", "#> [1] 3"))))
})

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
  expect_identical(readme_content(written), readme_content(knitted),
                   info = paste(
    "README.md differs from what README.Rmd gives with this version of",
    "plumtide: run `make readme` and look at the difference (if printed",
    "results changed, say so in NEWS.md)."))
})
