# The JSON of the package's files: game files and best-score files share
# a header (format, version, the package version that wrote them), doubles
# written so that they read back bit for bit, and fields checked by name.

game_file_format <- "plumtide-game"
scores_format <- "plumtide-high-scores"
format_version <- 1L

# The text of a game file.
game_file_text <- function(record) {
  to_json(drop_null(list(
    format = game_file_format,
    version = format_version,
    package_version = package_version_text(),
    config = json_config(record$config),
    seed = record$seed,
    moves = I(record$moves),
    animated = record$animated,
    check = list(score = json_double(record$score),
                 move_count = record$move_count),
    assists = if (!is.null(record$assists)) as.list(record$assists)
  )))
}

# A list without its NULL elements (fields a file leaves out).
drop_null <- function(x) {
  x[!vapply(x, is.null, logical(1))]
}

# Readable JSON, doubles written as given (see json_double()).
to_json <- function(x) {
  jsonlite::toJSON(x, auto_unbox = TRUE, pretty = TRUE, json_verbatim = TRUE,
                   digits = NA)
}

# The version of plumtide that writes a file.
package_version_text <- function() {
  as.character(utils::packageVersion("plumtide"))
}

# A configuration ready for JSON, its doubles written exactly.
json_config <- function(config) {
  lapply(config, function(value) {
    if (is.double(value)) json_double(value) else value
  })
}

# A double as the shortest decimal (15 to 17 significant digits) that the
# JSON reader turns back into exactly the same number, marked as JSON.
json_double <- function(x) {
  structure(json_doubles(x), class = "json")
}

# The texts json_double() writes for each of the doubles `x`. A whole
# number under 10^15 (a score, say) is written whole in 15 digits and read
# back exactly, so it needs no trial; those are written all at once.
json_doubles <- function(x) {
  whole <- is.finite(x) & x == trunc(x) & abs(x) < 1e15
  text <- character(length(x))
  text[whole] <- sprintf("%.15g", x[whole])
  text[!whole] <- vapply(x[!whole], shortest_double_text, character(1))
  text
}

# The shortest of 15 to 17 significant digits that reads back as `x`; 17
# always suffice.
shortest_double_text <- function(x) {
  for (digits in 15:17) {
    text <- sprintf(paste0("%.", digits, "g"), x)
    if (identical(as.double(jsonlite::parse_json(text)), x)) break
  }
  text
}

# The configuration as one canonical string, exact in every bit (doubles
# in hexadecimal), to tell configurations apart.
config_key <- function(config) {
  values <- vapply(config, function(value) {
    if (is.double(value)) sprintf("%a", value) else as.character(value)
  }, character(1))
  paste(names(config), values, sep = "=", collapse = ";")
}

# The record in a parsed game file, checked; the caller replays the moves.
# Problems are record errors.
game_file_record <- function(value) {
  obj <- json_object(value, "it does not hold a JSON object.")
  check_header(obj, game_file_format, "a plumtide game")
  config <- json_object(json_field(obj, "config"),
                        'the field "config" must be an object.')
  check <- json_object(json_field(obj, "check"),
                       'the field "check" must be an object.')
  moves <- json_field(obj, "moves")
  check_move_count(length(moves))
  new_record(list(
    config = config,
    seed = json_field(obj, "seed"),
    moves = moves,
    animated = json_field(obj, "animated"),
    score = json_field(check, "score", "check"),
    move_count = json_field(check, "move_count", "check"),
    assists = obj[["assists"]]
  ))
}

# The format name and version every file of the package starts with.
check_header <- function(obj, format, what) {
  if (!"format" %in% names(obj)) {
    record_error(sprintf('it is not %s (it has no "format" field).', what))
  }
  if (!is_string(obj$format) || obj$format != format) {
    record_error(sprintf("it is not %s (its format is %s).", what,
                         if (is_string(obj$format)) {
                           paste0('"', clean_text(obj$format), '"')
                         } else "not a string"))
  }
  version <- json_field(obj, "version")
  written_by <- json_field(obj, "package_version")
  if (!is_string(written_by)) {
    record_error('the field "package_version" must be a string.')
  }
  if (!is_whole_number(version) || version < 1) {
    record_error('the field "version" must be a whole number, 1 or more.')
  }
  if (version > format_version) {
    record_error(sprintf(paste(
      "it was written by plumtide %s in version %s of the format, and this",
      "plumtide (%s) reads up to version %d. Update plumtide to read it."),
      clean_text(written_by), format(version, scientific = FALSE),
      package_version_text(), format_version))
  }
  invisible(obj)
}

# A JSON object (a named list) with no field twice, or a record error.
json_object <- function(x, problem) {
  if (!is.list(x) || is.null(names(x))) record_error(problem)
  twice <- names(x)[duplicated(names(x))]
  if (length(twice) > 0) {
    record_error(sprintf('the field "%s" appears more than once.',
                         clean_text(twice[1])))
  }
  x
}

# A field that must be there, or a record error naming it.
json_field <- function(obj, name, within = NULL) {
  if (!name %in% names(obj)) {
    record_error(sprintf('the field "%s" is missing.',
                         if (is.null(within)) name else
                           paste0(within, ".", name)))
  }
  obj[[name]]
}
