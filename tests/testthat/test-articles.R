# The articles are pasted by readers into their own sessions: what they show
# must run as shown in a fresh session and write only to temporary folders,
# never to the reader's data folder; and they, like the help pages'
# examples, call only exported functions.

# The sources' articles, or a skip where the tests run without them.
article_files <- function() {
  root <- test_path("..", "..", "vignettes")
  files <- c(list.files(root, "[.]Rmd$", full.names = TRUE),
             list.files(file.path(root, "articles"), "[.]Rmd$",
                        full.names = TRUE))
  if (length(files) == 0) skip("the sources' articles are not here")
  normalizePath(files)
}

# The R chunks of an article: list(options, code) each.
article_chunks <- function(file) {
  lines <- readLines(file, encoding = "UTF-8")
  starts <- grep("^```\\{r", lines)
  ends <- grep("^```\\s*$", lines)
  lapply(starts, function(start) {
    end <- min(ends[ends > start])
    list(options = lines[start],
         code = if (end > start + 1) lines[(start + 1):(end - 1)] else "")
  })
}

test_that("no article or example calls an internal function", {
  files <- article_files()
  man <- list.files(test_path("..", "..", "man"), "[.]Rd$", full.names = TRUE)
  internal <- "getFromNamespace|:::|asNamespace"
  for (file in files) {
    code <- unlist(lapply(article_chunks(file), `[[`, "code"))
    expect_false(any(grepl(internal, code)), label = basename(file))
  }
  for (file in man) {
    rd <- tools::parse_Rd(file)
    tags <- vapply(rd, function(x) attr(x, "Rd_tag"), "")
    examples <- paste(unlist(rd[tags == "\\examples"]), collapse = "")
    expect_false(grepl(internal, examples), label = basename(file))
  }
})

test_that("the articles set nothing up out of the reader's sight", {
  for (file in article_files()) {
    for (chunk in article_chunks(file)) {
      hidden <- grepl("include *= *FALSE|echo *= *FALSE", chunk$options)
      if (!hidden) next
      # a hidden chunk may set knitr's options and compute chunk options,
      # but nothing that the visible code depends on to run safely
      expect_false(any(grepl("options\\(|plumtide|library\\(|Sys.setenv|setwd",
                             sub("knitr::opts_chunk\\$set", "",
                                 chunk$code))),
                   label = paste(basename(file), chunk$options))
    }
  }
})

test_that("the articles knitted in fresh sessions leave the data folders empty", {
  skip_unless_full_run()
  skip_if_not_installed("callr")
  skip_if_not_installed("knitr")
  for (file in article_files()) {
    work <- withr::local_tempdir("article-")
    data_dir <- withr::local_tempdir("data-must-stay-empty-")
    user_dir <- withr::local_tempdir("user-data-must-stay-empty-")
    input <- file.path(work, basename(file))
    file.copy(file, input)
    # The reader's own data folder is both the option (as a reader may have
    # set it) and the default folder of tools::R_user_dir().
    result <- callr::r(function(input, data_dir) {
      options(plumtide.data_dir = data_dir)
      setwd(dirname(input))
      knitr::opts_knit$set(unnamed.chunk.label = "chunk")
      knitr::opts_chunk$set(error = FALSE)
      tryCatch({
        suppressMessages(knitr::knit(input, quiet = TRUE,
                                     envir = new.env(parent = globalenv())))
        "knitted"
      }, error = function(e) conditionMessage(e))
    }, args = list(input = input, data_dir = data_dir),
    env = c(callr::rcmd_safe_env(), R_USER_DATA_DIR = user_dir,
            R_USER_CONFIG_DIR = user_dir, R_USER_CACHE_DIR = user_dir),
    show = FALSE)
    label <- basename(file)
    expect_identical(result, "knitted", label = label)
    expect_identical(list.files(data_dir, all.files = TRUE, no.. = TRUE),
                     character(0), label = paste(label, "data folder"))
    expect_identical(list.files(user_dir, all.files = TRUE, no.. = TRUE,
                                recursive = TRUE),
                     character(0), label = paste(label, "user folder"))
    # beside the article, only what knitting itself makes
    made <- setdiff(list.files(work, recursive = TRUE), basename(input))
    made <- made[!grepl("^figure/|[.]md$", made)]
    expect_identical(made, character(0), label = paste(label, "its folder"))
  }
})

# The order the site lists the articles in, which is the order a reader
# follows them.
article_order <- c("plumtide.Rmd", "writing-a-policy.Rmd",
                   "simulations-at-scale.Rmd", "game-records.Rmd")

test_that("the articles followed in order in one session all run, masking nothing", {
  skip_unless_full_run()
  skip_if_not_installed("callr")
  skip_if_not_installed("knitr")
  files <- article_files()
  # every article for readers (those beside the developers' folder) is in
  # the order
  readers <- files[dirname(files) == dirname(files[basename(files) ==
                                                     "plumtide.Rmd"])]
  expect_setequal(basename(readers), article_order)
  readers <- readers[match(article_order, basename(readers))]
  work <- withr::local_tempdir("articles-")
  data_dir <- withr::local_tempdir("data-must-stay-empty-")
  inputs <- file.path(work, basename(readers))
  file.copy(readers, inputs)
  result <- callr::r(function(inputs, data_dir) {
    options(plumtide.data_dir = data_dir)
    setwd(dirname(inputs[1]))
    knitr::opts_knit$set(unnamed.chunk.label = "chunk")
    knitr::opts_chunk$set(error = FALSE)
    knitted <- vapply(inputs, function(input) {
      tryCatch({
        # as a reader pasting each chunk into one session: the global
        # environment, the packages the articles attached left attached
        suppressMessages(knitr::knit(input, quiet = TRUE, envir = globalenv()))
        "knitted"
      }, error = function(e) conditionMessage(e))
    }, "", USE.NAMES = FALSE)
    # the functions the articles defined, and those they hide
    defined <- Filter(function(name) is.function(get(name, globalenv())),
                      ls(globalenv()))
    hidden <- Filter(function(name) {
      exists(name, envir = parent.env(globalenv()), mode = "function")
    }, defined)
    list(knitted = knitted, defined = defined, hidden = hidden)
  }, args = list(inputs = inputs, data_dir = data_dir),
  env = callr::rcmd_safe_env(), show = FALSE)
  expect_identical(result$knitted, rep("knitted", length(inputs)),
                   label = paste(basename(inputs), collapse = ", "))
  expect_true(length(result$defined) > 0)
  expect_identical(result$hidden, character(0))
  expect_identical(list.files(data_dir, all.files = TRUE, no.. = TRUE),
                   character(0))
})

test_that("no article's chunk defines a function the package exports", {
  exports <- getNamespaceExports("plumtide")
  for (file in article_files()) {
    for (chunk in article_chunks(file)) {
      code <- tryCatch(parse(text = chunk$code), error = function(e) NULL)
      assigned <- as.character(unlist(lapply(code, function(expr) {
        arrow <- is.call(expr) && (identical(expr[[1]], as.name("<-")) ||
                                   identical(expr[[1]], as.name("=")))
        if (arrow && is.symbol(expr[[2]])) as.character(expr[[2]])
      })))
      expect_identical(intersect(assigned, exports), character(0),
                       label = paste(basename(file), chunk$options))
    }
  }
})
