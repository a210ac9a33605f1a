# A PostgreSQL server for the tests of the shared best scores, started by
# tools/postgres.sh from Debian's packages on first use (on 127.0.0.1, a
# port of its own, its password in a password file), stopped by process id
# at the end of the run.

pg_state <- new.env(parent = emptyenv())

# RPostgres reads the local time zone once a session; with TZ unset, R asks
# timedatectl for it, which warns on a machine without systemd. The tests
# name the zone R finds, so that they run without that warning anywhere.
if (!nzchar(Sys.getenv("TZ"))) {
  Sys.setenv(TZ = suppressWarnings(Sys.timezone()))
}

# Skips where the server cannot be had, except under CI=true, where the
# run fails instead.
skip_without_postgres <- function() {
  skip_unless_full_run()
  why <- NULL
  script <- testthat::test_path("..", "..", "tools", "postgres.sh")
  if (!file.exists(script)) {
    testthat::skip("needs the project's tools/postgres.sh")
  }
  if (!requireNamespace("RPostgres", quietly = TRUE)) {
    why <- "the PostgreSQL tests need the RPostgres package"
  } else if (length(Sys.glob("/usr/lib/postgresql/*/bin/postgres")) == 0) {
    why <- "the PostgreSQL tests need Debian's postgresql package"
  }
  if (is.null(why)) return(invisible())
  if (identical(Sys.getenv("CI"), "true")) stop("CI=true and ", why, ".")
  testthat::skip(why)
}

# The folder of the test server: under the system's temporary folder
# itself, which the server's user can enter (R's own is its owner's only).
pg_folder <- function() {
  if (is.null(pg_state$folder)) {
    folder <- tempfile("plumtide-pg-", tmpdir = dirname(tempdir()))
    dir.create(folder, mode = "0755")
    pg_state$folder <- folder
  }
  pg_state$folder
}

# Starts the server (or starts it again, with the same data and port);
# returns its address and sets PGPASSFILE for this process and the ones it
# starts.
pg_start <- function(extra = character(0)) {
  skip_without_postgres()
  # RPostgres brings lubridate, which asks systemd for the time zone as it
  # loads (with a warning where there is none) unless TZ names one
  zone <- Sys.getenv("TZ")
  withr::with_envvar(c(TZ = if (nzchar(zone)) zone else "UTC"),
                     requireNamespace("RPostgres", quietly = TRUE))
  script <- normalizePath(testthat::test_path("..", "..", "tools",
                                              "postgres.sh"))
  out <- suppressWarnings(system2("bash", c(script, "start", pg_folder(),
                                            extra),
                                  stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status"))) {
    stop("tools/postgres.sh could not start PostgreSQL:\n",
         paste(out, collapse = "\n"))
  }
  values <- sub("^[^=]*=", "", out)
  names(values) <- sub("=.*$", "", out)
  Sys.setenv(PGPASSFILE = values[["PGPASSFILE"]])
  pg_state$uri <- values[["PLUMTIDE_PG_URI"]]
  pg_state$running <- TRUE
  if (!isTRUE(pg_state$cleanup)) {
    pg_state$cleanup <- TRUE
    withr::defer(pg_teardown(), envir = testthat::teardown_env())
  }
  pg_state$uri
}

# Stops the server (a fast shutdown), by its recorded process id.
pg_stop <- function() {
  script <- normalizePath(testthat::test_path("..", "..", "tools",
                                              "postgres.sh"))
  system2("bash", c(script, "stop", pg_folder()), stdout = FALSE,
          stderr = FALSE)
  pg_state$running <- FALSE
  invisible()
}

pg_teardown <- function() {
  if (is.null(pg_state$folder)) return(invisible())
  pg_stop()
  unlink(pg_state$folder, recursive = TRUE)
  pg_state$folder <- NULL
  pg_state$cleanup <- FALSE
}

# The server's address, the server started when it is not running.
pg_uri <- function() {
  if (isTRUE(pg_state$running)) pg_state$uri else pg_start()
}

# The best scores of the calling test in the test server, its tables
# dropped first, and a data folder of its own.
local_pg_scores <- function(env = parent.frame()) {
  uri <- pg_uri()
  local_data_dir(env)
  pg_sql(paste("DROP TABLE IF EXISTS plumtide_games, plumtide_schema,",
               "plumtide_set_aside, plumtide_meta"))
  withr::local_options(plumtide.scores = uri, .local_envir = env)
  withr::defer(plumtide:::forget_store(), envir = env)
  uri
}

# Runs SQL on the test server in a connection of its own.
pg_sql <- function(sql, params = NULL) {
  params_of <- plumtide:::postgres_params(pg_uri())
  con <- do.call(DBI::dbConnect, c(list(RPostgres::Postgres()), params_of,
                                   list(timezone = "UTC",
                                        timezone_out = "UTC")))
  on.exit(DBI::dbDisconnect(con))
  # The server's notices ("does not exist, skipping") are no news here.
  DBI::dbExecute(con, "SET client_min_messages = warning")
  if (grepl("^\\s*SELECT", sql, ignore.case = TRUE)) {
    DBI::dbGetQuery(con, sql, params = params)
  } else {
    DBI::dbExecute(con, sql, params = params)
  }
}
