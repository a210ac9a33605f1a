# Lints R/ with the package's style (.lintr.R) and prints every lint, then
# a count. With PLUMTIDE_LINT_STRICT=1 it exits with status 1 when there is
# any lint; otherwise it only reports. `make lint` runs it.
lints <- lintr::lint_dir("R")
print(lints)
cat(sprintf("%d lint%s in R/\n", length(lints),
            if (length(lints) == 1L) "" else "s"))
strict <- Sys.getenv("PLUMTIDE_LINT_STRICT", "0")
if (length(lints) > 0L && !tolower(strict) %in% c("", "0", "false", "no")) {
  quit(status = 1)
}
