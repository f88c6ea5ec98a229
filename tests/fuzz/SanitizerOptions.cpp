// Built into every fuzz target. UndefinedBehaviorSanitizer reports and goes on by default, so a
// fuzz run that met undefined behaviour would still pass; each report ends the run here instead
// (the fuzz preset also builds with -fno-sanitize-recover=all; this holds for builds without it).

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
