# The best-score store: where the table of finished games lives, how it is
# reached and how its failures are told. By default an SQLite file in the
# data folder (`scores.sqlite`, in WAL mode, made on first use); for
# servers on several machines any DBI connection, first of all PostgreSQL,
# named by options(plumtide.scores = ). One connection per process is kept
# open and reused; a broken one is opened again. Every failure is a
# `plumtide_scores_error` naming the store and the cause.

scores_file_name <- "scores.sqlite"

# How long an add or a read keeps trying a busy or unreachable store, in
# seconds, before it gives up (the game is then kept; see ?high_scores).
scores_wait <- 10

# How long SQLite itself waits for another writer's lock, each try, in
# milliseconds.
sqlite_busy_ms <- 2000L

# --- where the store is ------------------------------------------------------

# The store that `spec` names (the option plumtide.scores by default), not
# yet opened: list(kind, id, label, path, connect). `id` tells two stores
# apart; `label` names it in messages (never with a password); `path` is
# the SQLite file, when there is one.
scores_target <- function(spec = getOption("plumtide.scores")) {
  if (is.null(spec)) {
    return(sqlite_target(file.path(data_dir(), scores_file_name),
                         default = TRUE))
  }
  if (is.function(spec)) {
    return(list(kind = "function", id = spec, path = NULL,
                label = "the database of `plumtide.scores`",
                connect = spec))
  }
  if (inherits(spec, "DBIConnection")) {
    return(list(kind = "connection", id = spec, path = NULL,
                label = "the database of `plumtide.scores`",
                connect = function() spec))
  }
  if (is_string(spec) && grepl("^postgres(ql)?://", spec)) {
    return(postgres_target(spec))
  }
  if (is_string(spec) && grepl("^sqlite:.", spec)) {
    return(sqlite_target(path.expand(sub("^sqlite:", "", spec))))
  }
  abort(paste("The best scores (`plumtide.scores`, or `scores`) must be",
              "NULL for the SQLite file in the data folder, a function",
              "that returns a DBI connection, a \"postgresql://\" address",
              "or \"sqlite:\" and a file name."))
}

sqlite_target <- function(path, default = FALSE) {
  list(kind = "sqlite", id = paste0("sqlite:", path), path = path,
       label = path, default = default,
       connect = function() connect_sqlite(path))
}

# A PostgreSQL address, "postgresql://user@host:port/database?key=value",
# its parts percent-decoded. A password may be given in it but is never
# shown; a password file (PGPASSFILE) keeps it out of the option.
postgres_target <- function(uri) {
  params <- postgres_params(uri)
  label <- sprintf('the PostgreSQL database "%s" on %s', params$dbname %||% "",
                   paste(c(params$host %||% "localhost", params$port),
                         collapse = ":"))
  list(kind = "postgres", id = uri, path = NULL, label = label,
       connect = function() connect_postgres(params))
}

# The parts of a PostgreSQL address as the arguments of its connection:
# user, password, host, port, dbname and any key=value after "?".
postgres_params <- function(uri) {
  pattern <- paste0("^postgres(?:ql)?://(?:([^:@/]*)(?::([^@/]*))?@)?",
                    "([^:/?]*)(?::([0-9]+))?(?:/([^?]*))?(?:[?](.*))?$")
  parts <- regmatches(uri, regexec(pattern, uri, perl = TRUE))[[1]]
  if (length(parts) == 0) {
    abort(paste("The PostgreSQL address of the best scores must read",
                "\"postgresql://user@host:port/database\"."))
  }
  decode <- function(x) if (nzchar(x)) utils::URLdecode(x)
  params <- list(user = decode(parts[2]), password = decode(parts[3]),
                 host = decode(parts[4]), port = decode(parts[5]),
                 dbname = decode(parts[6]))
  for (pair in strsplit(parts[7], "&", fixed = TRUE)[[1]]) {
    key <- sub("=.*", "", pair)
    if (!grepl("^[a-z_]+$", key) || !grepl("=", pair)) {
      abort(paste("The PostgreSQL address of the best scores has a bad",
                  "setting after \"?\"."))
    }
    params[[key]] <- utils::URLdecode(sub("^[^=]*=", "", pair))
  }
  drop_null(params)
}

# --- connecting --------------------------------------------------------------

# Opens the SQLite file `path`: refused when it is there but is not a
# regular file or not an SQLite database (nothing is written to it then);
# made when it is not there. WAL mode lets readers read while one writer
# writes; every commit is flushed to the disk before it returns.
connect_sqlite <- function(path) {
  if (!requireNamespace("RSQLite", quietly = TRUE)) {
    abort(paste("The best scores need the RSQLite package, which is not",
                "installed. Install it with install.packages(\"RSQLite\")."))
  }
  fail <- function(problem) {
    scores_error(path, "Cannot open", problem, path = path)
  }
  if (file.exists(path)) {
    check_regular_file(path, fail)
    if (!is_sqlite_file(path)) fail("it is not an SQLite database.")
  } else if (!dir.exists(dirname(path))) {
    fail(sprintf('the folder "%s" does not exist.', dirname(path)))
  }
  con <- tryCatch(
    DBI::dbConnect(RSQLite::SQLite(), path, synchronous = NULL),
    error = function(e) fail(sqlite_cause(conditionMessage(e))))
  ok <- FALSE
  on.exit(if (!ok) DBI::dbDisconnect(con))
  tryCatch({
    DBI::dbExecute(con, sprintf("PRAGMA busy_timeout = %d", sqlite_busy_ms))
    DBI::dbGetQuery(con, "PRAGMA journal_mode = WAL")
    DBI::dbExecute(con, "PRAGMA synchronous = FULL")
  }, error = function(e) fail(sqlite_cause(conditionMessage(e))))
  ok <- TRUE
  con
}

# Whether a file is an SQLite database (its first 16 bytes say so) or
# empty (SQLite makes a new database in an empty file).
is_sqlite_file <- function(path) {
  head <- readBin(path, "raw", 16L)
  length(head) == 0L ||
    identical(head, c(charToRaw("SQLite format 3"), as.raw(0L)))
}

# Connects to PostgreSQL with RPostgres, which is suggested, not required.
# A server that does not answer within 3 seconds (or the address's
# `connect_timeout`) is unreachable for this try.
connect_postgres <- function(params,
                             installed = requireNamespace("RPostgres",
                                                          quietly = TRUE)) {
  if (!installed) {
    abort(paste("The best scores in PostgreSQL need the RPostgres package,",
                "which is not installed. Install it with",
                "install.packages(\"RPostgres\")."),
          class = "plumtide_scores_error")
  }
  if (is.null(params$connect_timeout)) params$connect_timeout <- 3L
  params$application_name <- params$application_name %||% "plumtide"
  do.call(DBI::dbConnect, c(list(RPostgres::Postgres()), params,
                            list(timezone = "UTC", timezone_out = "UTC",
                                 bigint = "numeric")))
}

# The dialect of SQL a connection speaks: "sqlite", "postgres" or "sql"
# (any other DBI backend, spoken to in standard SQL).
sql_dialect <- function(con) {
  if (inherits(con, "SQLiteConnection")) return("sqlite")
  if (inherits(con, "PqConnection")) return("postgres")
  "sql"
}

# How a connection given by a function names its database, for messages,
# from DBI's public description of it.
describe_connection <- function(con, fallback) {
  info <- tryCatch(DBI::dbGetInfo(con), error = function(e) list())
  dbname <- info$dbname
  if (!is_string(dbname) || !nzchar(dbname)) return(fallback)
  if (sql_dialect(con) == "sqlite") return(dbname)
  where <- paste(c(info$host, info$port), collapse = ":")
  sprintf('the database "%s"%s', dbname,
          if (nzchar(where)) paste(" on", where) else "")
}

# --- the open store ----------------------------------------------------------

# The store this process has open: list(target, con, dialect, label, pid,
# notes), or none.
open_stores <- new.env(parent = emptyenv())

# The store of `target`, open and of the current schema, or NULL when it
# is an SQLite file that is not there, `create` is FALSE and the data
# folder holds no older best scores to bring in (a reader then finds no
# best scores and writes nothing). The
# connection is kept for the next call of this process; one of another
# store, made before a fork, or to an SQLite file since removed, is not
# reused.
open_store <- function(target = scores_target(), create = TRUE) {
  held <- open_stores$current
  if (!is.null(held) && identical(held$target$id, target$id) &&
      identical(held$pid, Sys.getpid()) &&
      (is.null(target$path) || file.exists(target$path)) &&
      isTRUE(tryCatch(DBI::dbIsValid(held$con), error = function(e) FALSE))) {
    return(held)
  }
  forget_store()
  if (identical(target$kind, "sqlite") && !create &&
      !file.exists(target$path) && !file.exists(legacy_scores_path())) {
    return(NULL)
  }
  if (isTRUE(target$default)) ensure_data_dir()
  con <- scores_attempt(target, "Cannot open", target$connect())
  if (!inherits(con, "DBIConnection")) {
    abort("The function of `plumtide.scores` must return a DBI connection.")
  }
  store <- list(target = target, con = con, dialect = sql_dialect(con),
                pid = Sys.getpid(), own = target$kind != "connection",
                label = if (target$kind == "function") {
                  describe_connection(con, target$label)
                } else target$label)
  open_stores$current <- store
  ok <- FALSE
  on.exit(if (!ok) forget_store())
  migrate_store(store)
  ok <- TRUE
  store
}

# Closes the connection this process keeps (one it made itself), so that
# the next call opens it again.
forget_store <- function() {
  held <- open_stores$current
  open_stores$current <- NULL
  if (!is.null(held) && isTRUE(held$own) && identical(held$pid, Sys.getpid())) {
    try(suppressWarnings(DBI::dbDisconnect(held$con)), silent = TRUE)
  }
  invisible()
}

# --- doing work, trying again ------------------------------------------------

# Runs `work(store)` on the open store, inside one transaction when
# `write`, and returns its value. A store that is busy (another writer's
# lock) or unreachable (a server gone away) is tried again, for at most
# `wait` seconds in all, a little later each time; then, and at once for
# any other failure, a `plumtide_scores_error` says `action`, the store and
# the cause. `create` = FALSE lets a reader find no store (work(NULL)).
with_scores <- function(action, work, write = FALSE, wait = scores_wait,
                        create = TRUE) {
  deadline <- Sys.time() + wait
  pause <- 0.02
  repeat {
    target <- scores_target()
    result <- tryCatch({
      store <- open_store(target, create)
      if (is.null(store)) work(NULL) else {
        ensure_imported(store)
        in_store(store, write, work)
      }
    }, error = function(e) {
      if (inherits(e, "plumtide_error")) e else store_failure(target, action, e)
    })
    if (!inherits(result, "error")) return(result)
    if (!isTRUE(result$retry) || Sys.time() + pause > deadline) {
      if (isTRUE(result$retry)) result <- gave_up(result, wait)
      stop(result)
    }
    if (isTRUE(result$reconnect)) forget_store()
    Sys.sleep(pause * stats::runif(1, 0.5, 1.5))
    pause <- min(pause * 2, 1)
  }
}

# Runs `work(store)`, in a transaction when `write`: SQLite takes its write
# lock at the start (so two writers never deadlock), PostgreSQL a lock of
# the whole table's writers; a failure rolls it back.
in_store <- function(store, write, work) {
  if (!write) return(work(store))
  con <- store$con
  begin <- switch(store$dialect, sqlite = "BEGIN IMMEDIATE", "BEGIN")
  DBI::dbExecute(con, begin)
  done <- FALSE
  on.exit(if (!done) try(DBI::dbExecute(con, "ROLLBACK"), silent = TRUE))
  if (store$dialect == "postgres") {
    DBI::dbGetQuery(con, "SELECT pg_advisory_xact_lock(1886154093)")
  }
  value <- work(store)
  DBI::dbExecute(con, "COMMIT")
  done <- TRUE
  value
}

# Evaluates `expr`, a step that reaches the store `target`; a failure is a
# store error (see store_failure()).
scores_attempt <- function(target, action, expr) {
  tryCatch(expr, error = function(e) {
    stop(if (inherits(e, "plumtide_error")) e else {
      store_failure(target, action, e)
    })
  })
}

# The store error of a failure `e` met while reaching `target`: its cause
# in words and whether trying again may help (`retry`: a lock, a server
# that does not answer) and needs a new connection (`reconnect`).
store_failure <- function(target, action, e) {
  message <- conditionMessage(e)
  kind <- failure_kind(message)
  problem <- if (identical(target$kind, "sqlite")) {
    sqlite_cause(message)
  } else {
    paste0(first_line(message), ".")
  }
  scores_condition(store_label(target), action, problem,
                   path = target$path,
                   retry = kind %in% c("busy", "unreachable"),
                   reconnect = kind == "unreachable")
}

# What a database's error message says happened: "busy" (a lock held by
# another writer, a conflict to try again), "unreachable" (no connection,
# or one that broke), or "other".
failure_kind <- function(message) {
  busy <- c("database is locked", "database table is locked",
            "could not serialize", "deadlock detected",
            "canceling statement due to lock timeout")
  unreachable <- c("could not connect", "connection to server",
                   "server closed the connection", "terminating connection",
                   "no connection to the server", "connection refused",
                   "Connection refused", "timeout expired",
                   "the database system is starting up",
                   "the database system is shutting down",
                   "invalid connection", "Invalid connection",
                   "expired", "SSL SYSCALL", "lost synchronization",
                   "could not receive data", "could not send data")
  if (any(vapply(busy, grepl, NA, message, fixed = TRUE))) return("busy")
  if (any(vapply(unreachable, grepl, NA, message, fixed = TRUE))) {
    return("unreachable")
  }
  "other"
}

# SQLite's reasons, in words, the system's words kept in brackets.
sqlite_cause <- function(message) {
  causes <- c(
    "database is locked" = "another process has kept it locked",
    "database table is locked" = "another process has kept it locked",
    "file is not a database" = "it is not an SQLite database",
    "file is encrypted or is not a database" = "it is not an SQLite database",
    "attempt to write a readonly database" = "it is read-only",
    "readonly database" = "it is read-only",
    "database or disk is full" = "the disk is full",
    "disk I/O error" = "the disk failed to read or write it",
    "database disk image is malformed" = "it is damaged",
    "unable to open database file" = "the file cannot be opened")
  hit <- names(causes)[vapply(names(causes), grepl, NA, message,
                              fixed = TRUE)]
  if (length(hit) == 0) return(paste0(first_line(message), "."))
  sprintf("%s (%s).", causes[[hit[1]]], hit[1])
}

first_line <- function(message) {
  line <- trimws(strsplit(message, "\n", fixed = TRUE)[[1]][1])
  sub("[.:]$", "", sub("^Failed to (prepare|fetch)[^:]*: *", "", line))
}

# The store as messages name it: its file, or its database without a
# password.
store_label <- function(target) {
  held <- open_stores$current
  if (!is.null(held) && identical(held$target$id, target$id)) {
    return(held$label)
  }
  target$label
}

# A store error, raised: 'Cannot add to the best scores in "<store>":
# <problem>'.
scores_error <- function(store, action, problem, ...) {
  stop(scores_condition(store, action, problem, ...))
}

# The condition of a store failure, not raised. A store that is a file is
# also a file error (with `path`), as the package's other files are.
scores_condition <- function(store, action, problem, path = NULL,
                             retry = FALSE, reconnect = FALSE) {
  problem <- clean_text(problem, 500L)
  where <- if (is.null(path)) store else {
    paste0('"', clean_text(store, 500L), '"')
  }
  message <- sprintf("%s the best scores in %s: %s", action, where, problem)
  plumtide_condition(message, store = store, path = path %||% store,
                     action = action, problem = problem, retry = retry,
                     reconnect = reconnect,
                     class = c("plumtide_scores_error",
                               if (!is.null(path)) "plumtide_file_error"))
}

# A busy store's error once the wait is over: it says how long was waited.
gave_up <- function(e, wait) {
  waited <- sprintf(" for longer than the %s waited", if (wait == 1) {
    "1 second"
  } else paste(format(wait), "seconds"))
  problem <- sub("( [(][^()]*[)])?[.]$", paste0(waited, "\\1."), e$problem)
  scores_condition(e$store, e$action, problem,
                   path = if (inherits(e, "plumtide_file_error")) e$path,
                   retry = TRUE, reconnect = e$reconnect)
}

# --- SQL ---------------------------------------------------------------------

# A statement with `?` placeholders, as the store's dialect writes them
# (PostgreSQL numbers them: $1, $2, ...).
sql_text <- function(store, sql) {
  if (store$dialect != "postgres") return(sql)
  parts <- strsplit(sql, "?", fixed = TRUE)[[1]]
  if (endsWith(sql, "?")) parts <- c(parts, "")
  n <- length(parts) - 1L
  if (n == 0) return(sql)
  paste0(c(rbind(parts[-length(parts)], paste0("$", seq_len(n))),
           parts[length(parts)]), collapse = "")
}

# Runs a query with parameters; a data frame.
sql_get <- function(store, sql, params = NULL) {
  sql <- sql_text(store, sql)
  if (is.null(params)) return(DBI::dbGetQuery(store$con, sql))
  DBI::dbGetQuery(store$con, sql, params = unname(params))
}

# Runs a statement with parameters; the number of rows it changed.
sql_run <- function(store, sql, params = NULL) {
  sql <- sql_text(store, sql)
  if (is.null(params)) return(DBI::dbExecute(store$con, sql))
  DBI::dbExecute(store$con, sql, params = unname(params))
}

# The type a column of R's `kind` takes in the store's SQL.
sql_type <- function(store, kind) {
  prototype <- switch(kind, text = "", integer = 1L, double = 1.5,
                      bytes = list(raw(1)))
  type <- DBI::dbDataType(store$con, prototype)
  if (kind == "double" && store$dialect == "sqlite") "REAL" else type
}
