// The check program: LibRaw's parse of one file, run in a process of its own so that a file
// LibRaw's parsers crash on ends this process and not the editor. The file is open at descriptor
// 3; the one argument says what to parse ("open" or "thumbnail"). Exit status 0 once the parse
// returned, whatever LibRaw made of the file.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "pa_check.hpp"
#include "pa_libraw.hpp"
#include "pa_stream.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return pa::CHECK_NO_INPUT;
  const bool thumbnail = std::strcmp(argv[1], "thumbnail") == 0;
  if (!thumbnail && std::strcmp(argv[1], "open") != 0) return pa::CHECK_NO_INPUT;
  struct stat st {};
  if (::fstat(3, &st) != 0 || !S_ISREG(st.st_mode)) return pa::CHECK_NO_INPUT;
  if (st.st_size == 0) return 0;  // nothing for LibRaw to parse: the editor's own open says so
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, 3, 0);
  if (mapped == MAP_FAILED) return pa::CHECK_NO_INPUT;
  const auto* bytes = static_cast<const std::uint8_t*>(mapped);
  // The process ends without freeing anything: what LibRaw leaves of a damaged file is no fault
  // of the file's, and a leak checker must not call it one.
  auto* processor = new pa::PaLibRaw();
  processor->set_dataerror_handler(nullptr, nullptr);
  // The same stream and parse as the editor's ways in; the unpacking of the image data is not
  // repeated here (it costs as much as the open's own).
  if (thumbnail) {
    if (processor->open_buffer(const_cast<std::uint8_t*>(bytes), size) == LIBRAW_SUCCESS &&
        processor->unpack_thumb() == LIBRAW_SUCCESS) {
      int err = 0;
      LibRaw::dcraw_clear_mem(processor->dcraw_make_mem_thumb(&err));
    }
  } else {
    auto* stream = new pa::PaStream(bytes, size);
    if (stream->valid()) processor->open_datastream(stream);
  }
  std::_Exit(0);
}
