// Compiled kernels kept on disk between runs, so that only the first start after an install (or
// after a kernel, compiler or driver change) pays for compiling them.
//
// An entry is named by a hash of everything that shapes the compiled code: the kernel's full
// source text, the compile options and the compiler's identity. A missing, truncated, corrupt or
// foreign entry reads as absent and is compiled and written again; a folder that can't be written
// only costs the speed-up. Entries are written through a temporary file and a rename, so
// processes sharing the folder never read a half-written entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gpu::shader_cache {

using EnvFn = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// $XDG_CACHE_HOME else $HOME/.cache, then "verdalux"; none without either variable.
std::optional<std::filesystem::path> cache_dir(const EnvFn& env = process_env);

// The folder the compiled kernels go to: "kernels" in `cache_dir` unless set otherwise.
std::optional<std::filesystem::path> folder();
// Sets the folder for the rest of the process (none turns the disk cache off).
void set_folder(std::optional<std::filesystem::path> dir);

// The entry's file for a key (the key names everything the content depends on).
std::filesystem::path entry_path(const std::filesystem::path& dir, std::string_view key,
                                 std::string_view extension = ".spv");

// The stored SPIR-V words of the key, or none when the entry is missing or not a sound entry
// of this key.
std::optional<std::vector<std::uint32_t>> load(const std::filesystem::path& dir,
                                               std::string_view key);
// Stores the words under the key; false when the folder or file can't be written.
bool store(const std::filesystem::path& dir, std::string_view key,
           std::span<const std::uint32_t> words);

// The same for a byte string (the driver's own cache of built pipelines), in files ending ".bin".
std::optional<std::vector<std::uint8_t>> load_bytes(const std::filesystem::path& dir,
                                                    std::string_view key);
bool store_bytes(const std::filesystem::path& dir, std::string_view key,
                 std::span<const std::uint8_t> bytes);

// Whether data saved from the driver's pipeline cache was written by the driver and device of
// these ids: the header the driver puts first (its size, version 1, vendor, device, the cache's
// UUID, in the host's byte order). Other data is not offered to the driver.
bool pipeline_data_fits(std::span<const std::uint8_t> data, std::uint32_t vendor,
                        std::uint32_t device, std::span<const std::uint8_t, 16> uuid);

}  // namespace gpu::shader_cache
