# The package's style, for lintr (which reads this file as its .lintr):
# lintr's defaults, with the indentation the code follows and the few
# habits it keeps on purpose. `make lint` (tools/lint.R) lints R/ with it.

# lintr's indentation, tidyverse style, but for continuation lines inside
# brackets: a line that continues a bracket opened with something after it
# on its line is aligned just after the bracket (as `if (a ||` followed by
# `    b)`), and a line that continues a bracket opened by a line that ends
# with an opening bracket (`x <- f(g(` followed by the arguments) is
# indented two spaces more than that line.
linters <- local({
aligned_indentation_linter <- function() {
  tidy <- lintr::indentation_linter()
  lintr::Linter(linter_level = "file", function(source_expression) {
    found <- tidy(source_expression)
    if (length(found) == 0L) return(found)
    tokens <- source_expression$full_parsed_content
    tokens <- tokens[tokens$terminal & tokens$token != "COMMENT", ]
    tokens <- tokens[order(tokens$line1, tokens$col1), ]
    lines <- source_expression$file_lines
    indent_of <- function(line) {
      nchar(lines[[line]]) - nchar(sub("^ +", "", lines[[line]]))
    }
    opens <- c("'('", "'['", "LBB", "'{'")
    closes <- c("')'", "']'", "']'", "'}'")
    kept <- vapply(found, function(lint) {
      line <- lint$line_number
      before <- tokens[tokens$line1 < line, ]
      stack <- integer(0)
      for (i in seq_len(nrow(before))) {
        # `[[` is closed by two `]`, so it is opened twice
        if (before$token[[i]] == "LBB") stack <- c(stack, i)
        if (before$token[[i]] %in% opens) stack <- c(stack, i)
        if (before$token[[i]] %in% closes && length(stack) > 0L) {
          stack <- stack[-length(stack)]
        }
      }
      if (length(stack) == 0L) return(TRUE)
      bracket <- before[stack[[length(stack)]], ]
      if (bracket$token == "'{'") return(TRUE)
      on_line <- before[before$line1 == bracket$line1, ]
      ends_open <- on_line$token[[nrow(on_line)]] %in% opens
      expected <- if (ends_open) {
        indent_of(bracket$line1) + 2L
      } else {
        bracket$col2
      }
      indent_of(line) != expected
    }, logical(1))
    found[kept]
  })
}

# lintr's braces, but for a habit of the code: a short branch unbraced
# beside a long one braced, as in `x <- if (a) "short" else {` followed by
# the lines of the long branch.
one_braced_branch_linter <- function() {
  braces <- lintr::brace_linter()
  lintr::Linter(linter_level = "expression", function(source_expression) {
    found <- braces(source_expression)
    mixed <- vapply(found, function(lint) {
      startsWith(lint$message, "Either both or neither branch")
    }, logical(1))
    found[!mixed]
  })
}

lintr::linters_with_defaults(
  indentation_linter = aligned_indentation_linter(),
  brace_linter = one_braced_branch_linter(),
  # closures that keep their count or their store say so with <<-
  assignment_linter = lintr::assignment_linter(operator = c("<-", "<<-")),
  # R's own names keep their dots
  object_name_linter = lintr::object_name_linter(
    styles = c("snake_case", "symbols"),
    regexes = c(r_name = "^([.]Random[.]seed|row[.]names|deparse[.]level)$")
  )
)
})
encoding <- "UTF-8"
