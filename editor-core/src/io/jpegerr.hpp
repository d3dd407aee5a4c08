// libjpeg reports a fatal error by calling `error_exit`, which must not return. Ours keeps the
// library's message and jumps back to the setjmp of the C-style frame that called the library;
// nothing with a destructor may live between the two.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace io::jpeg {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jb;
  char msg[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void fail(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorJump*>(c->err);
  (*c->err->format_message)(c, e->msg);
  std::longjmp(e->jb, 1);
}

}  // namespace io::jpeg
