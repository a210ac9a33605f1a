# Builds the website with pkgdown into _site/ (the installed package's
# examples and articles run to make it), then checks every internal link
# and image of the built pages: each `href` and `src` that points inside
# the site must name a file that exists and, with a fragment, an element
# with that id. The site works offline, opened from disk: every script,
# style sheet, font and image comes from the site itself (pkgdown bundles
# them into _site/deps, its scripts taken from those pinned in
# tools/site-assets rather than downloaded; the head of the pages in
# pkgdown/templates/head.html; the home page's sidebar in
# pkgdown/sidebar.html, as pkgdown's own looks the package up on the
# network), the search index is also a
# script, and no page loads anything from another host or a file:// path
# or shows an image without a source. Exits non-zero on any of these.
# The logo is man/figures/logo.svg, drawn in the tiles' colours; the icons
# in pkgdown/favicon are it at their sizes (made with headless Chromium),
# so that pkgdown never asks a web service for them.
#
#   R_LIBS=$PWD/.lib Rscript tools/site.R          # build and check
#   R_LIBS=$PWD/.lib Rscript tools/site.R --check  # check only

site <- "_site"
assets <- file.path("tools", "site-assets", "node_modules")

# The scripts that pkgdown (from 2.1) bundles into every site, which it
# would download once into its cache: each as pkgdown names it in its
# cache (name/version/file), and where the same script comes from here,
# under `assets` (the pinned npm packages) or the site's own folder. The
# table of contents is the site's own script (pkgdown/assets/toc.js).
bundled <- c(
  "headroom/0.11.0/headroom.min.js" = "headroom.js/dist/headroom.min.js",
  "headroom/0.11.0/jQuery.headroom.min.js" =
    "headroom.js/dist/jQuery.headroom.min.js",
  "bootstrap-toc/1.0.1/bootstrap-toc.min.js" = "../../../pkgdown/assets/toc.js",
  "clipboard.js/2.0.11/clipboard.min.js" = "clipboard/dist/clipboard.min.js",
  "search/1.0.0/fuse.min.js" = "fuse.js/dist/fuse.min.js",
  "search/1.0.0/autocomplete.jquery.min.js" =
    "autocomplete.js/dist/autocomplete.jquery.min.js",
  "search/1.0.0/mark.min.js" = "mark.js/dist/mark.min.js"
)

# Builds with a cache of pkgdown's of our own, in `folder`, filled with the
# scripts above, so that the build needs no network and leaves the user's
# cache alone.
use_bundled_cache <- function(folder) {
  Sys.setenv(R_USER_CACHE_DIR = folder)
  cache <- tools::R_user_dir("pkgdown", "cache")
  for (to in names(bundled)) {
    from <- file.path(assets, bundled[[to]])
    if (!file.exists(from)) {
      stop("'", from, "' is missing: run `make deps` (npm installs it).",
           call. = FALSE)
    }
    target <- file.path(cache, to)
    dir.create(dirname(target), recursive = TRUE, showWarnings = FALSE)
    file.copy(from, target, overwrite = TRUE)
  }
}

# The search index as a script, for pages opened from disk, where a browser
# does not fetch search.json (pkgdown/assets/offline-search.js reads it).
write_search_script <- function(site) {
  index <- file.path(site, "search.json")
  if (!file.exists(index)) stop("pkgdown wrote no search.json", call. = FALSE)
  text <- readChar(index, file.size(index), useBytes = TRUE)
  writeLines(paste0("window.plumtideSearchIndex = ", text, ";"),
             file.path(site, "search-index.js"), useBytes = TRUE)
}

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
  cache <- tempfile("pkgdown-cache-")
  use_bundled_cache(cache)
  pkgdown::build_site(".", install = FALSE, new_process = FALSE,
                      preview = FALSE)
  unlink(cache, recursive = TRUE)
  write_search_script(site)
  cat(sprintf("Site built in %.0f s\n",
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
}

# The site's own address (`url:` in _pkgdown.yml), which pkgdown writes
# into the 404 page, served at any depth: links under it are the site's
# own files.
site_url <- local({
  line <- grep("^url:", readLines("_pkgdown.yml"), value = TRUE)
  if (length(line) == 0) "" else sub("/*$", "/", trimws(sub("^url:", "", line)))
})

# A link to the site's own address as one from the site's root.
own_path <- function(url) {
  if (!nzchar(site_url)) return(url)
  own <- !is.na(url) & startsWith(url, site_url)
  url[own] <- paste0("/", substring(url[own], nchar(site_url) + 1L))
  url
}

# Whether a link leaves the site (another scheme or host) or is empty.
is_external <- function(url) {
  url <- own_path(url)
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
  urls <- unique(own_path(urls[!is_external(urls)]))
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

# What keeps a page from working offline, as "page: url (why)": a script,
# style sheet, font, image or frame from another host, any file:// address
# (links too), an image without a source, and a page with "On this page" or
# search whose scripts are not those of the site.
offline_problems <- function(page, root) {
  doc <- xml2::read_html(page)
  shown <- sub(paste0("^", root, "/"), "", page)
  problem <- function(url, why) sprintf("%s: %s (%s)", shown, url, why)
  loaded <- xml2::xml_find_all(doc, paste(
    "//script[@src] | //img | //iframe[@src] | //source[@src] |",
    "//link[@href and not(@rel='canonical') and not(@rel='alternate')]"))
  urls <- ifelse(is.na(xml2::xml_attr(loaded, "src")),
                 xml2::xml_attr(loaded, "href"),
                 xml2::xml_attr(loaded, "src"))
  urls[is.na(urls)] <- ""
  remote <- urls[nzchar(urls) & is_external(urls)]
  out <- vapply(unique(remote), problem, "", why = "loaded from elsewhere")
  if (any(!nzchar(urls))) out <- c(out, problem('""', "no source"))
  links <- xml2::xml_attr(xml2::xml_find_all(doc, "//*[@href]"), "href")
  files <- unique(links[grepl("^file:", links, ignore.case = TRUE)])
  out <- c(out, vapply(files, problem, "", why = "a file:// address"))
  scripts <- basename(xml2::xml_attr(
    xml2::xml_find_all(doc, "//script[@src]"), "src"))
  if (length(xml2::xml_find_all(doc, "//*[@id='toc']")) > 0 &&
      !"toc.js" %in% scripts) {
    out <- c(out, problem("toc.js", "\"On this page\" without its script"))
  }
  if (length(xml2::xml_find_all(doc, "//*[@id='search-input']")) > 0 &&
      !all(c("search-index.js", "offline-search.js") %in% scripts)) {
    out <- c(out, problem("search-index.js", "search without its index"))
  }
  unname(out)
}

root <- normalizePath(site, mustWork = TRUE)
pages <- list.files(root, "[.]html$", recursive = TRUE, full.names = TRUE)
if (length(pages) == 0) stop("No pages in ", site, call. = FALSE)
broken <- unlist(lapply(pages, broken_links, root = root))
offline <- unlist(lapply(pages, offline_problems, root = root))
# A graphics device's own file (Rplot001.png) is what an example leaves
# when it opens a device it draws nothing on: a blank picture.
stray <- list.files(root, "^Rplot[0-9]*[.](png|pdf|svg)$", recursive = TRUE)
broken <- c(broken, if (length(stray) > 0) {
  paste0(stray, " (a blank picture an example left)")
})
cat(sprintf(paste("%d pages checked, %d broken internal links,",
                  "%d things that need a network or the builder's disk\n"),
            length(pages), length(broken), length(offline)))
if (length(broken) + length(offline) > 0) {
  cat(c(broken, offline), sep = "\n")
  quit(status = 1)
}
