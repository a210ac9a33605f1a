# Knits README.Rmd into README.md with the installed package, so that every
# number the README prints is what the package gives. Run it from the root
# of the repository after `make install` (or with `make readme`):
#
#   R_LIBS=$PWD/.lib Rscript tools/readme.R
#
# tests/testthat/test-golden-readme.R knits it again and fails when the
# README no longer matches.
source(file.path("tools", "knit-readme.R"))
text <- knit_readme("README.Rmd")
writeLines(text, "README.md", useBytes = TRUE)
cat("README.md written from README.Rmd\n")
