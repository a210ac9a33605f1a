# What one tab, and one client, may ask of an app process: the pace of a
# tab's moves, and, for each client (an address: every tab and session a
# browser or a script opens from there), how many tabs it holds, how often
# it opens one (restoring an address) or loads a file, and how much of the
# process's time it takes. Anything past a limit is refused at once, with
# no work done for it; a tab that keeps sending past its limit is closed.
#
# One R process serves its tabs one request at a time, so these limits
# are what keeps one client from making the others wait. They act once
# Shiny has read a message; serve_app()'s nginx bounds what reaches a
# process before that (see R/serve-front.R).

# What a tab may ask for: `rate` units of work a second on average, and
# `burst` at once. A drop, continue, new game or undo is one unit, a hint
# or an upload five, so that no tab can take more than a small share
# of the process, while the fastest person (a few clicks a second, a burst
# of a dozen) never meets the limit.
app_pace <- list(rate = 10, burst = 30)
app_hint_cost <- 5
app_load_cost <- 5

# The limits of a client, and of the process:
# * `tabs`: tabs one client holds open at once, and `process_tabs` all
#   clients together;
# * `starts`: tabs opened (each may restore an address) and files loaded,
#   `rate` a second on average and `burst` at once, per client;
# * `seconds`: the process's time a client's requests take, `rate`
#   seconds a second and `burst` at once (a move on the largest board
#   takes about 17 ms, one on the default board about 1 ms);
# * `strikes`: requests refused for their pace, less `app_pace$rate` a
#   second, past which a tab is closed;
# * `unread`: bytes sent to a tab (and, `client_unread`, to all the tabs
#   of a client) that the page has not yet said it received; past them a
#   tab that does not read what it is sent is closed.
app_limits <- list(
  tabs = 20L, process_tabs = 500L,
  starts = list(rate = 2, burst = 20),
  seconds = list(rate = 0.25, burst = 0.25),
  strikes = 200,
  unread = 16 * 1024^2, client_unread = 32 * 1024^2
)

# The limits of a client that stands for `per_address` players (a class
# behind one address, say): what one client may hold and ask for, that
# many times over. A tab's own limits stay.
client_limits <- function(per_address = 1) {
  limits <- app_limits
  limits$tabs <- as.integer(limits$tabs * per_address)
  limits$starts <- lapply(limits$starts, `*`, per_address)
  limits$seconds <- lapply(limits$seconds, `*`, per_address)
  limits$client_unread <- limits$client_unread * per_address
  limits
}

# Checks the `per_address` argument of play_app() and serve_app().
check_per_address <- function(per_address) {
  check_count(per_address, "per_address", min = 1, max = 1000)
}

app_too_fast <- paste("This tab sends moves faster than anyone plays; they",
                      "are refused until it slows down.")

# The time in seconds, for the limits.
app_clock <- function() {
  proc.time()[["elapsed"]]
}

# The cost, in units of the pace limit, of an action the page sent.
action_cost <- function(action) {
  type <- if (is.list(action)) action[["type"]]
  if (identical(type, "hint")) app_hint_cost else 1
}

# A token bucket: a function of a request's cost that says whether it may
# be served now (taking the cost) and, with `take = FALSE`, whether it
# could be (there is something left). `rate` units come back a second, up
# to `burst`. A request refused takes nothing.
new_pace <- function(clock = app_clock, rate = app_pace$rate,
                     burst = app_pace$burst) {
  tokens <- burst
  last <- clock()
  pace <- function(cost = 1, take = TRUE) {
    now <- clock()
    tokens <<- min(burst, tokens + max(0, now - last) * rate)
    last <<- now
    if (tokens < cost || (!take && tokens <= 0)) return(FALSE)
    if (take) tokens <<- tokens - cost
    TRUE
  }
  pace
}

# Takes `amount` from a bucket made by new_pace() whatever it holds, so
# that it may go below nothing (a request's time is known only once it
# has been served, and it is paid back before the next is served).
pace_charge <- function(pace, amount) {
  pace(0)
  bucket <- environment(pace)
  bucket$tokens <- bucket$tokens - amount
  invisible(pace)
}

# A count that wears off: each strike adds one, and `rate` a second wear
# away. Returns a function of nothing that adds a strike and gives the
# count.
new_strikes <- function(clock = app_clock, rate = app_pace$rate) {
  count <- 0
  last <- clock()
  function() {
    now <- clock()
    count <<- max(0, count - max(0, now - last) * rate) + 1
    last <<- now
    count
  }
}

# --- clients -----------------------------------------------------------------

# The clients of this process, by key (see client_key()), each an
# environment: its open tabs, the pace of its tab starts and files, the
# bucket of its time, and the bytes sent to its tabs and not yet read.
app_clients <- new.env(parent = emptyenv())

# The client a session belongs to: the address it connects from. Behind
# serve_app()'s nginx, which alone can reach the process (see
# serve_app()), that is the address nginx says it came from. A session
# with no address (Shiny's stand-in of its tests) is a client of its own.
client_key <- function(session) {
  # (Shiny's stand-in session of its tests warns that it has no request.)
  request <- suppressWarnings(session$request)
  remote <- if (is.environment(request) || is.list(request)) {
    if (isTRUE(getOption("plumtide.app_front"))) {
      request[["HTTP_X_REAL_IP"]] %||% request[["REMOTE_ADDR"]]
    } else {
      request[["REMOTE_ADDR"]]
    }
  }
  if (is_string(remote) && grepl("^[0-9A-Fa-f.:]{1,45}$", remote)) {
    remote
  } else {
    paste0("session ", session$token)
  }
}

# The account of the client `key`, made on first use.
client_account <- function(key, clock = app_clock, limits = app_limits) {
  account <- app_clients[[key]]
  if (is.null(account)) {
    account <- new.env(parent = emptyenv())
    account$tabs <- 0L
    account$unread <- 0
    account$starts <- new_pace(clock, limits$starts$rate,
                               limits$starts$burst)
    account$seconds <- new_pace(clock, limits$seconds$rate,
                                limits$seconds$burst)
    assign(key, account, envir = app_clients)
  }
  account
}

# Lets a new tab of the client `key` in, or says why not: NULL when it
# may open (its tab is then counted until client_leave()), else the
# reason. A tab that restores an address or loads a file counts as a
# start (see client_start()).
client_enter <- function(key, clock = app_clock, limits = app_limits) {
  forget_idle_clients()
  account <- client_account(key, clock, limits)
  open <- sum(vapply(as.list(app_clients), function(a) a$tabs, 0L))
  if (open >= limits$process_tabs) {
    return(paste("The app has as many players as it can take; reload the",
                 "page in a while."))
  }
  if (account$tabs >= limits$tabs) {
    return(sprintf(paste("This app takes at most %d tabs from one place at",
                         "once; close one and reload this page."),
                   limits$tabs))
  }
  if (!account$starts(1)) return(app_too_many_starts)
  account$tabs <- account$tabs + 1L
  NULL
}

app_too_many_starts <- paste("Too many games were opened from here at once;",
                             "reload the page in a few seconds.")

# Counts a tab of the client `key` as closed. Its account stays (a
# client that opens and closes tabs is paced all the same) until
# forget_idle_clients() finds it idle.
client_leave <- function(key) {
  account <- app_clients[[key]]
  if (is.null(account)) return(invisible())
  account$tabs <- max(0L, account$tabs - 1L)
  invisible()
}

# Forgets the accounts of clients with no tab open whose limits have all
# refilled, once there are more than `keep` accounts.
forget_idle_clients <- function(keep = 1000L) {
  keys <- ls(app_clients)
  if (length(keys) <= keep) return(invisible())
  for (key in keys) {
    account <- app_clients[[key]]
    idle <- account$tabs == 0L && account$unread <= 0 &&
      pace_full(account$starts) && pace_full(account$seconds)
    if (idle) rm(list = key, envir = app_clients)
  }
  invisible()
}

# Whether a bucket made by new_pace() is full again.
pace_full <- function(pace) {
  pace(0)
  bucket <- environment(pace)
  bucket$tokens >= bucket$burst
}

# Whether the client `key` may load a file now (a start, see
# client_enter()).
client_start <- function(key) {
  account <- app_clients[[key]]
  is.null(account) || account$starts(1)
}

# Whether the client `key` has time left for a request now.
client_has_time <- function(key) {
  account <- app_clients[[key]]
  is.null(account) || account$seconds(0, take = FALSE)
}

# Charges the client `key` the `seconds` a request of its took.
client_charge <- function(key, seconds) {
  account <- app_clients[[key]]
  if (!is.null(account)) pace_charge(account$seconds, seconds)
  invisible()
}

# --- what a tab has not read -------------------------------------------------

# What has been sent to a tab and not yet acknowledged by its page: each
# message the server sends carries a receipt, a short random text, and
# every move the page sends names the last receipt it received. Receipts
# cannot be guessed, so a client that does not read cannot acknowledge.
# The outbox keeps the receipts in flight with the bytes sent up to each,
# and adds to (and takes from) the client's count.
new_outbox <- function(key) {
  outbox <- new.env(parent = emptyenv())
  outbox$key <- key
  outbox$receipts <- character(0)
  outbox$sent <- numeric(0) # bytes sent up to and including each receipt
  outbox$total <- 0
  outbox$read <- 0
  outbox
}

# `message` (JSON for the page, an object) with the receipt the page
# acknowledges it by (see new_outbox()) as its field `receipt`.
with_receipt <- function(message, outbox) {
  text <- as.character(message)
  receipt <- new_receipt()
  text <- paste0(substr(text, 1L, nchar(text) - 1L), ',"receipt":"',
                 receipt, '"}')
  outbox_send(outbox, receipt, nchar(text, type = "bytes"))
  structure(text, class = class(message))
}

# Counts a message of `bytes` bytes sent with `receipt` as unread.
outbox_send <- function(outbox, receipt, bytes) {
  # Only the last receipts are kept: an older one would be acknowledged by
  # a newer one anyway.
  keep <- utils::tail(seq_along(outbox$receipts), 255L)
  outbox$total <- outbox$total + bytes
  outbox$receipts <- c(outbox$receipts[keep], receipt)
  outbox$sent <- c(outbox$sent[keep], outbox$total)
  account <- app_clients[[outbox$key]]
  if (!is.null(account)) account$unread <- account$unread + bytes
  invisible(outbox)
}

# Takes note that the page received everything up to `receipt` (a receipt
# it does not hold is ignored).
outbox_ack <- function(outbox, receipt) {
  if (!is_string(receipt)) return(invisible(outbox))
  at <- match(receipt, outbox$receipts)
  if (is.na(at)) return(invisible(outbox))
  outbox_read(outbox, outbox$sent[at])
  outbox$receipts <- outbox$receipts[-seq_len(at)]
  outbox$sent <- outbox$sent[-seq_len(at)]
  invisible(outbox)
}

# Counts the bytes up to `upto` as read.
outbox_read <- function(outbox, upto) {
  gained <- max(0, upto - outbox$read)
  outbox$read <- outbox$read + gained
  account <- app_clients[[outbox$key]]
  if (!is.null(account)) account$unread <- max(0, account$unread - gained)
  invisible(outbox)
}

# Bytes sent to the tab that it has not acknowledged.
outbox_unread <- function(outbox) {
  outbox$total - outbox$read
}

# Whether the tab, or its client, holds more unread bytes than allowed.
outbox_full <- function(outbox, limits = app_limits) {
  account <- app_clients[[outbox$key]]
  outbox_unread(outbox) > limits$unread ||
    (!is.null(account) && account$unread > limits$client_unread)
}

# Forgets the tab's unread bytes (its connection is gone, and so is what
# was queued for it).
outbox_close <- function(outbox) {
  outbox_read(outbox, outbox$total)
}

# A receipt: 12 random hexadecimal digits (from openssl where it is
# installed, so that R's own random numbers, which make the games' seeds,
# are not drawn from).
new_receipt <- function() {
  if (requireNamespace("openssl", quietly = TRUE)) {
    return(paste(as.character(openssl::rand_bytes(6)), collapse = ""))
  }
  app_receipts$n <- app_receipts$n + 1
  sprintf("%012.0f", app_receipts$n)
}

app_receipts <- new.env(parent = emptyenv())
app_receipts$n <- 0
