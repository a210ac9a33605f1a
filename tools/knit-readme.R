# knit_readme(): the text of README.md, knitted from README.Rmd in a fresh
# environment and a temporary folder (so the examples write nothing here),
# as lines; with `for_site`, its links lead to the website's pages instead
# of the sources. Shared by tools/readme.R, tools/site.R and the README's
# test.
knit_readme <- function(input, for_site = FALSE) {
  input <- normalizePath(input, mustWork = TRUE)
  folder <- tempfile("readme-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  old <- knitr::opts_knit$get("root.dir")
  knitr::opts_knit$set(root.dir = folder)
  on.exit(knitr::opts_knit$set(root.dir = old), add = TRUE)
  output <- file.path(folder, "README.md")
  withr::with_options(list(plumtide.data_dir = file.path(folder, "data"),
                           plumtide.readme_for_site = for_site,
                           cli.num_colors = 1, width = 80), {
    knitr::knit(input, output, envir = new.env(parent = globalenv()),
                quiet = TRUE, encoding = "UTF-8")
  })
  readLines(output, encoding = "UTF-8")
}
