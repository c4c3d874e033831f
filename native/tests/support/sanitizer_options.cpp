// Linked into the unit tests of the sanitizer builds: the first report ends the
// run, whoever starts the binary.

// These builds exist to catch faults; an assertion compiled out would hide one.
#ifdef NDEBUG
#    error "the sanitizer builds keep their assertions: build them without NDEBUG"
#endif

extern "C" const char* __asan_default_options()
{
    return "halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=" VELTO_TSAN_SUPPRESSIONS;
}
