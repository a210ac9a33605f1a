# The key the app signs its addresses with: random bytes made once and
# kept in the data folder, readable by their owner only, never shown.
# Every app process that shares the data folder shares the key.

app_key_bytes <- 32L

# Where the key is kept.
app_key_path <- function() {
  file.path(data_dir(), "app-key")
}

# Keys read in this process, by their file, so that a tab does not read
# the file again.
app_keys <- new.env(parent = emptyenv())

# The app's signing key (a raw vector), made on first use. When it can be
# neither read nor made (a folder that cannot be written, say), NULL: the
# app then plays on without signing, and says why in R's console, once.
app_key <- function(path = NULL) {
  key <- tryCatch({
    path <- path %||% app_key_path()
    app_keys[[path]] %||% read_or_make_key(path)
  }, error = function(e) {
    message("plumtide: the app does not sign its addresses: ",
            conditionMessage(e))
    raw(0)
  })
  if (is_string(path)) assign(path, key, envir = app_keys)
  if (length(key) == 0) NULL else key
}

# The key in `path`, made first when there is none. A file that does not
# hold a key is set aside (never deleted) and a new key made.
read_or_make_key <- function(path) {
  if (file.exists(path) && !identical(file.size(path),
                                      as.numeric(app_key_bytes))) {
    set_aside(path, "unreadable")
  }
  if (!file.exists(path)) make_key(path)
  Sys.chmod(path, "600", use_umask = FALSE)
  key <- readBin(path, "raw", app_key_bytes + 1L)
  if (length(key) != app_key_bytes) {
    file_error(path, "Cannot read the key in", "it is not a key.")
  }
  key
}

# Writes a new key to `path` unless a key is there already: of two
# processes that start at once, both keep the key made first. The file is
# made readable by its owner only before the key is written into it.
make_key <- function(path) {
  folder <- dirname(path)
  if (!dir.exists(folder)) {
    suppressWarnings(dir.create(folder, recursive = TRUE))
  }
  temp <- tempfile("app-key-", tmpdir = folder)
  on.exit(unlink(temp))
  made <- suppressWarnings(file.create(temp)) &&
    Sys.chmod(temp, "600", use_umask = FALSE)
  if (!made) {
    file_error(folder, "Cannot make a key in", "the file cannot be written.")
  }
  writeBin(openssl::rand_bytes(app_key_bytes), temp)
  # A link fails, harmlessly, where a key is already in place.
  linked <- suppressWarnings(file.link(temp, path))
  if (!linked && !file.exists(path)) file.rename(temp, path)
  invisible(path)
}
