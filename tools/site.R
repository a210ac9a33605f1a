# Builds the website with pkgdown into _site/ (the installed package's
# examples and articles run to make it), then checks every internal link
# and image of the built pages: each `href` and `src` that points inside
# the site must name a file that exists and, with a fragment, an element
# with that id. Exits non-zero on a broken one.
#
#   R_LIBS=$PWD/.lib Rscript tools/site.R          # build and check
#   R_LIBS=$PWD/.lib Rscript tools/site.R --check  # check only

site <- "_site"
if (!"--check" %in% commandArgs(trailingOnly = TRUE)) {
  # No look-ups of the package on the network: the site is built offline.
  options(pkgdown.internet = FALSE)
  started <- Sys.time()
  # Every help page and article must have its place in _pkgdown.yml.
  pkgdown::check_pkgdown(".")
  # The home page: the README, its links leading to the site's pages.
  if (file.exists("README.Rmd")) {
    source(file.path("tools", "knit-readme.R"))
    dir.create("pkgdown", showWarnings = FALSE)
    writeLines(knit_readme("README.Rmd", for_site = TRUE),
               file.path("pkgdown", "index.md"), useBytes = TRUE)
  }
  pkgdown::build_site(".", install = FALSE, new_process = FALSE,
                      preview = FALSE)
  cat(sprintf("Site built in %.0f s\n",
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
}

# Whether a link leaves the site (another scheme or host) or is empty.
is_external <- function(url) {
  grepl("^[A-Za-z][A-Za-z0-9+.-]*:", url) | startsWith(url, "//") |
    !nzchar(url)
}

# A path with its "." and ".." parts resolved, whether or not it exists.
clean_path <- function(path) {
  kept <- character(0)
  for (part in strsplit(path, "/", fixed = TRUE)[[1]]) {
    if (part == "..") kept <- kept[-length(kept)]
    else if (part != "." && nzchar(part)) kept <- c(kept, part)
  }
  paste0("/", paste(kept, collapse = "/"))
}

# The ids and anchor names in a page, read once.
page_ids <- local({
  cache <- list()
  function(file) {
    if (is.null(cache[[file]])) {
      doc <- xml2::read_html(file)
      cache[[file]] <<- c(xml2::xml_attr(xml2::xml_find_all(doc, "//*[@id]"),
                                         "id"),
                          xml2::xml_attr(xml2::xml_find_all(doc, "//a[@name]"),
                                         "name"))
    }
    cache[[file]]
  }
})

# The broken internal links of one page, as "page: url (why)".
broken_links <- function(page, root) {
  doc <- xml2::read_html(page)
  nodes <- xml2::xml_find_all(doc, "//*[@href or @src]")
  urls <- ifelse(is.na(xml2::xml_attr(nodes, "href")),
                 xml2::xml_attr(nodes, "src"), xml2::xml_attr(nodes, "href"))
  urls <- unique(urls[!is_external(urls)])
  problems <- character(0)
  for (url in urls) {
    parts <- strsplit(sub("[?][^#]*", "", url), "#", fixed = TRUE)[[1]]
    target <- if (length(parts) == 0 || !nzchar(parts[1])) page else {
      path <- utils::URLdecode(parts[1])
      file.path(if (startsWith(path, "/")) root else dirname(page), path)
    }
    if (dir.exists(target)) target <- file.path(target, "index.html")
    target <- clean_path(target)
    inside <- startsWith(target, paste0(root, "/"))
    why <- if (!inside) "outside the site" else if (!file.exists(target)) {
      "no such file"
    } else if (length(parts) > 1 && nzchar(parts[2]) &&
               grepl("[.]html$", target) &&
               !utils::URLdecode(parts[2]) %in% page_ids(target)) {
      "no such anchor"
    }
    if (!is.null(why)) {
      problems <- c(problems, sprintf("%s: %s (%s)",
                                      sub(paste0("^", root, "/"), "", page),
                                      url, why))
    }
  }
  problems
}

root <- normalizePath(site, mustWork = TRUE)
pages <- list.files(root, "[.]html$", recursive = TRUE, full.names = TRUE)
if (length(pages) == 0) stop("No pages in ", site, call. = FALSE)
broken <- unlist(lapply(pages, broken_links, root = root))
cat(sprintf("%d pages checked, %d broken internal links\n", length(pages),
            length(broken)))
if (length(broken) > 0) {
  cat(broken, sep = "\n")
  quit(status = 1)
}
