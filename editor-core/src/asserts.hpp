// Programmer errors: a condition the code's own callers must never break, stated with the
// sentence that tells the next reader what went wrong. Checked in builds without NDEBUG (the
// debug and sanitizer trees); outside bytes are never checked this way, they are errors as values.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
#define EDITOR_ASSERT(cond, sentence) ((void)0)
#else
#define EDITOR_ASSERT(cond, sentence)                                                       \
  ((cond) ? (void)0                                                                         \
          : (std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, sentence, #cond), \
             std::abort()))
#endif
