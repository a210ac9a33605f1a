# What a run is, as fingerprints: everything its games depend on that the
# package can see, so that two runs that may have played differently are
# never taken for one (by rbind(), compare_runs() or a checkpoint).
#
# A policy function is seen through its code and what that code reads: the
# variables it refers to outside its body (in its enclosing environments
# or the global one, found as the future package finds them, through the
# functions it calls), and the names it reads by their text: options
# (getOption("x"), options("x"), options()$x, .Options$x), environment
# variables (Sys.getenv("X")), and variables it looks up by name (get("x"),
# get0(), exists(), mget(), dynGet(), match.fun("f"), do.call("f")). Names
# computed while it plays, files it reads, the clock and the state it keeps
# between games are not seen: a run names those in `checkpoint_key`.
#
# A value names itself when it carries the attribute "plumtide_fingerprint":
# a single non-empty string, used in place of the value's bytes wherever it
# is found (a variable the policy reads, an attribute of the policy or of
# its step, or an environment anywhere inside such a value). An object that
# is read from a file sets it to that file's digest, say "sha256:<hex>", so
# that a large object costs nothing to name a run by and two objects with
# the same fingerprint are taken to play the same.

# The attribute a value names itself by (see above), or NULL.
self_fingerprint <- function(x) {
  fingerprint <- attr(x, "plumtide_fingerprint", exact = TRUE)
  if (is.character(fingerprint) && length(fingerprint) == 1L &&
      !is.na(fingerprint) && nzchar(fingerprint)) {
    return(fingerprint)
  }
  NULL
}

# A value's fingerprint: the one it names itself by, a function's by its
# code, any other's by a hash of its serialised bytes (in the machine's
# byte order, which is quicker, and with the version of R that wrote them
# blanked out of the header). Environments inside it that name themselves
# are written as their names; a source file's record (kept with code read
# with srcrefs) as nothing. About 40 ms for 30 MB.
value_fingerprint <- function(value) {
  own <- self_fingerprint(value)
  if (!is.null(own)) return(own)
  if (is.function(value)) return(code_fingerprint(value))
  bytes <- serialize(value, NULL, version = 2L, xdr = FALSE,
                     refhook = function(x) {
                       if (inherits(x, "srcfile")) return("srcfile")
                       self_fingerprint(x)
                     })
  bytes[7:10] <- as.raw(0L)
  paste0("xxh128:", cli::hash_raw_xxhash(bytes))
}

# A function's code as text (its arguments and body, not its attributes or
# source references), hashed.
code_fingerprint <- function(fn) {
  text <- deparse(fn, control = c("keepNA", "keepInteger", "niceNames"))
  paste0("xxh128:", cli::hash_xxhash(paste(text, collapse = "\n")))
}

# A fingerprint of several named parts, in the order of their names.
combined_fingerprint <- function(parts) {
  value_fingerprint(parts[sort(names(parts))])
}

# What a policy's choices depend on, as far as it can be seen: the name of
# a built-in policy, or for a function the fingerprints of its code and of
# the functions it calls (`code`), of each variable it reads (`variables`),
# option (`options`) and environment variable (`envvars`) it reads by
# name, and the versions of the packages it calls (`packages`); with the
# fingerprint of `key`, the user's name for what cannot be seen.
policy_identity <- function(policy, key = NULL) {
  key <- if (!is.null(key)) value_fingerprint(key)
  if (is.character(policy)) {
    none <- named_list()
    return(list(code = policy, variables = none, options = none,
                envvars = none, packages = none, key = key))
  }
  found <- policy_reads(policy)
  options <- lapply(found$options, function(name) {
    value_fingerprint(getOption(name))
  })
  envvars <- lapply(found$envvars, function(name) {
    value_fingerprint(Sys.getenv(name, unset = NA_character_))
  })
  names(options) <- found$options
  names(envvars) <- found$envvars
  list(code = combined_fingerprint(as.list(found$code)),
       variables = named_list(lapply(found$variables, value_fingerprint)),
       options = named_list(options), envvars = named_list(envvars),
       packages = named_list(package_versions(found$packages)), key = key)
}

# A list with names, even when empty (as JSON: an object, {}).
named_list <- function(x = list()) {
  if (length(x) == 0L) return(structure(list(), names = character(0)))
  x
}

# One fingerprint for a policy's whole identity.
policy_id <- function(identity) {
  combined_fingerprint(identity)
}

# The versions of packages, as a named list, base R's left out (R's
# version does not change the games).
package_versions <- function(packages) {
  packages <- setdiff(sort(unique(packages)),
                      c(base_packages, "plumtide"))
  packages <- packages[vapply(packages, requireNamespace, logical(1),
                              quietly = TRUE)]
  versions <- lapply(packages, function(p) {
    as.character(utils::packageVersion(p))
  })
  names(versions) <- packages
  versions
}

base_packages <- c("base", "compiler", "datasets", "graphics", "grDevices",
                   "grid", "methods", "parallel", "splines", "stats",
                   "stats4", "tcltk", "tools", "utils")

# What a policy function reads: the code of the functions it runs (itself,
# its step when it has one, and the functions of the user's it calls, all
# the way down) named by where they were found, the variables they read
# outside their bodies (name = value), and the options, environment
# variables and packages their code names.
policy_reads <- function(policy) {
  todo <- Filter(is.function,
                 list(policy, attr(policy, "plumtide_step", exact = TRUE)))
  names(todo) <- c("policy", "step")[seq_along(todo)]
  for (name in setdiff(names(attributes(policy)),
                       c("plumtide_step", "srcref", "class"))) {
    todo[paste0("attr:", name)] <- list(attr(policy, name, exact = TRUE))
  }
  found <- list(code = list(), variables = list(), options = character(0),
                envvars = character(0), packages = character(0))
  done <- list()
  while (length(todo) > 0L) {
    name <- names(todo)[1]
    value <- todo[[1]]
    todo <- todo[-1]
    if (!is.function(value)) {
      found$variables[name] <- list(value)
      next
    }
    if (any(vapply(done, identical, logical(1), value))) next
    done[[length(done) + 1L]] <- value
    found$code[[name]] <- code_fingerprint(value)
    literal <- literal_reads(value)
    globals <- function_globals(value)
    found$options <- union(found$options, literal$options)
    found$envvars <- union(found$envvars, literal$envvars)
    found$packages <- union(found$packages,
                            c(literal$packages, globals$packages))
    reads <- c(globals$values,
               named_variables(literal$variables, environment(value)))
    for (read in names(reads)) {
      key <- free_name(read, reads[[read]], c(found$code, found$variables))
      if (!is.null(key)) todo[key] <- list(reads[[read]])
    }
  }
  found$options <- sort(found$options)
  found$envvars <- sort(found$envvars)
  found
}

# `name`, or "name (2)" and on when `name` is taken by another value;
# NULL when `value` is already there under one of those names.
free_name <- function(name, value, taken) {
  candidate <- name
  k <- 1L
  while (candidate %in% names(taken)) {
    if (identical(taken[[candidate]], value) ||
        (is.function(value) &&
         identical(taken[[candidate]], code_fingerprint(value)))) {
      return(NULL)
    }
    k <- k + 1L
    candidate <- sprintf("%s (%d)", name, k)
  }
  candidate
}

# The variables a function refers to outside its body that are not a
# package's (found as the future package finds them), as name = value
# (`values`), and the packages whose functions it calls (`packages`).
function_globals <- function(fn) {
  env <- environment(fn) %||% globalenv()
  found <- globals::globalsOf(fn, envir = env, substitute = FALSE,
                              mustExist = FALSE, recursive = FALSE)
  packages <- globals::packagesOf(found)
  found <- globals::cleanup(found)
  own <- vapply(attr(found, "where"), users_environment, logical(1))
  list(values = as.list(found)[own], packages = packages)
}

# Whether `env` holds the user's values rather than a package's.
users_environment <- function(env) {
  is.environment(env) && !isNamespace(env) &&
    !identical(env, baseenv()) && !identical(env, emptyenv()) &&
    !startsWith(environmentName(env), "package:")
}

# The variables named in `names` as `env` finds them, those of the user's
# only, as name = value.
named_variables <- function(names, env) {
  env <- env %||% globalenv()
  out <- list()
  for (name in unique(names)) {
    where <- env
    while (!identical(where, emptyenv()) &&
           !exists(name, envir = where, inherits = FALSE)) {
      where <- parent.env(where)
    }
    if (!identical(where, emptyenv()) && users_environment(where)) {
      out[name] <- list(get(name, envir = where, inherits = FALSE))
    }
  }
  out
}

# The names a function's code reads by their text: options, environment
# variables, variables looked up by name (with the environment they are
# looked up in unsaid, or the global one), and the packages it calls with
# `::`. Names computed as it runs are not known here.
literal_reads <- function(fn) {
  out <- list(options = character(0), envvars = character(0),
              variables = character(0), packages = character(0))
  add <- function(kind, names) {
    out[[kind]] <<- union(out[[kind]], names)
  }
  walk <- function(e) {
    if (!is.call(e)) return(invisible())
    name <- called_name(e[[1L]])
    args <- as.list(e)[-1L]
    if (!is.null(name)) {
      switch(
        name,
        `::` = , `:::` = {
          if (is.symbol(e[[2L]])) add("packages", as.character(e[[2L]]))
        },
        getOption = add("options", literal_argument(args, "x")),
        options = add("options", unlist(lapply(
          args[!nzchar(names(args) %||% rep("", length(args)))],
          literal_strings))),
        Sys.getenv = add("envvars", literal_argument(args, "x")),
        get = , get0 = , exists = , mget = , dynGet = {
          if (looks_up_here(args)) add("variables", literal_argument(args, "x"))
        },
        match.fun = add("variables", literal_argument(args, "FUN")),
        do.call = add("variables", literal_argument(args, "what")),
        `$` = , `[[` = {
          from <- e[[2L]]
          reads_options <- identical(from, quote(.Options)) ||
            (is.call(from) && identical(from, quote(options())))
          if (reads_options) {
            field <- e[[3L]]
            add("options", if (is.symbol(field)) as.character(field) else {
              literal_strings(field)
            })
          }
        },
        NULL)
    }
    for (i in seq_along(e)) {
      if (is.call(e[[i]])) walk(e[[i]])
    }
    invisible()
  }
  parts <- c(as.list(formals(fn)), list(body(fn)))
  for (i in seq_along(parts)) {
    if (is.call(parts[[i]])) walk(parts[[i]])
  }
  out
}

# The name of the function a call calls, `pkg::` or not; NULL for a call
# of a function made on the spot.
called_name <- function(head) {
  if (is.symbol(head)) return(as.character(head))
  if (is.call(head) && is.symbol(head[[1L]]) &&
      as.character(head[[1L]]) %in% c("::", ":::") && length(head) == 3L) {
    return(as.character(head[[3L]]))
  }
  NULL
}

# The strings given for argument `formal` of a call (by name, or as its
# first unnamed argument), when they are written out; else none.
literal_argument <- function(args, formal) {
  if (length(args) == 0L) return(character(0))
  labels <- names(args) %||% rep("", length(args))
  at <- which(labels == formal)
  if (length(at) == 0L) at <- which(!nzchar(labels))
  if (length(at) == 0L) return(character(0))
  literal_strings(args[[at[1L]]])
}

# The strings of `e` when it is a string or c() of strings; else none.
literal_strings <- function(e) {
  if (is.character(e)) return(e[!is.na(e)])
  if (is.call(e) && identical(e[[1L]], as.symbol("c"))) {
    parts <- as.list(e)[-1L]
    if (all(vapply(parts, is.character, logical(1)))) {
      return(unlist(parts))
    }
  }
  character(0)
}

# Whether a lookup by name (get(), exists()...) looks where the function
# itself would: no environment given, or the global one.
looks_up_here <- function(args) {
  labels <- names(args) %||% rep("", length(args))
  where <- args[labels %in% c("envir", "pos", "where")]
  length(where) == 0L ||
    all(vapply(where, function(w) {
      identical(w, quote(globalenv())) || identical(w, quote(.GlobalEnv))
    }, logical(1)))
}
