// Default options of the sanitizer runtimes, linked into every program of the sanitizer build.
// A report ends the process with exit status 86, so that it never passes for one of the programs'
// own statuses (tandel-cli ends ordinary errors with 1, the sanitizers' default), and leaks are
// always looked for. Options given in the environment still take precedence.

extern "C" {

// Read by AddressSanitizer (and its leak checker) at start-up.
const char* __asan_default_options() {
    return "detect_leaks=1:exitcode=86";
}
// Read by UndefinedBehaviorSanitizer at start-up.
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1:exitcode=86";
}
}
