library(testthat)
library(plumtide)

test_check("plumtide")
