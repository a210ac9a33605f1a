# The templates under inst/templates, filled in: text with R between
# `<% %>` (code) and `<%= %>` (a value written in), read by the brew
# package, as batchtools reads the Slurm job script (slurm.tmpl) that
# simulate_games() is run with. The values come from the caller, in an
# environment of their own; nothing else in them is run.

# The template `name` from inst/templates filled in with `values` (a named
# list), as lines of text.
fill_template <- function(name, values) {
  check_brew()
  path <- system.file("templates", name, package = "plumtide")
  if (!nzchar(path)) abort(sprintf("plumtide has no template \"%s\".", name))
  env <- list2env(values, parent = baseenv())
  text <- utils::capture.output(brew::brew(path, envir = env))
  # brew writes a template's last newline too.
  last <- length(text)
  if (last > 0 && !nzchar(text[last])) text <- text[-last]
  text
}

check_brew <- function(installed = requireNamespace("brew", quietly = TRUE)) {
  if (!installed) {
    abort(paste0("plumtide's templates need the brew package, which is not ",
                 "installed. Install it with install.packages(\"brew\")."))
  }
}
