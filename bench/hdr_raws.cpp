// The window's HDR merge of camera raw files as one run of the "merge" thread's body: the files
// read, decoded, aligned, merged with ghost removal at the dialog's default and written as the
// program's linear DNG with its developed preview. bench/hdr_merge.sh times it beside hdrmerge.
//   build/bench/hdr-raws OUT.dng PHOTO...
#include <cstdio>
#include <filesystem>

#include "job.hpp"
#include "merge/job.hpp"
#include "merge/request.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: hdr-raws OUT.dng PHOTO PHOTO [PHOTO...]\n", stderr);
    return 2;
  }
  merge::MergeRequest request;
  request.target = argv[1];
  for (int i = 2; i < argc; ++i) request.files.emplace_back(argv[i]);
  request.mode = merge::MergeMode::Hdr;
  request.job = job::make_job();
  const auto written = merge::merge_worker(request);
  if (!written) {
    std::fprintf(stderr, "hdr-raws: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("%s\n", written->c_str());
  return 0;
}
