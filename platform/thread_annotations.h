// Clang's thread-safety attributes behind macros: `scripts/check-threads` compiles the engine
// with -Wthread-safety so that a field marked GUARDED_BY(lock) read without the lock fails the
// build. Other compilers see nothing.

#pragma once

#if defined(__clang__)
#define KORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KORVANE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) KORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KORVANE_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KORVANE_THREAD_ATTRIBUTE(no_thread_safety_analysis)
