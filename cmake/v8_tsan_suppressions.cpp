// ThreadSanitizer cannot see how V8, which is not built with it, orders its own threads'
// work (its atomics and its own locks), and reports races inside V8 that are none. The
// suppressions cover only what happens within libnode; races in our code stay reported.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libnode.so\n"
           "mutex:libnode.so\n"
           "deadlock:libnode.so\n";
}
