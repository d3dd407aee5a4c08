// Float textures in host-mapped memory. On a CPU device the "device memory" is the host's own,
// and a copy on the device's queue runs on one thread, so there float RGBA textures are made
// linear (row by row) in memory that stays mapped for their life: uploads and read-backs then
// write and read their texels in place, on all the host's threads, with no staging buffer and
// no queue copy. Other devices and other formats keep the staged transfers.
//
// Threads: callable from any thread; the texels may only be touched after host_access, and
// only by the texture's one holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "gpu/hal.hpp"
#include "gpu/mod.hpp"

namespace gpu::hal {

struct HostTexels {
  std::byte* data = nullptr;  // row y at data + y * row_pitch; null when not host-mapped
  std::uint64_t row_pitch = 0;
  std::uint64_t ready_at = 0;  // the submission that brought it into its layout
  explicit operator bool() const { return data != nullptr; }
};

// Where the texture's texels lie in host memory, or {null, 0}.
HostTexels host_texels(const Texture& t);

// Whether the device is a CPU device whose every device-local memory type is host-visible.
bool host_memory(const Device& d);

// A texture in host memory on such a device, of any format (layer textures, which the CPU fills
// in place on its worker threads); none elsewhere or when the format can't be laid out row by
// row. Used like any other texture. Fresh memory costs a page fault per page on first touch,
// which on a CPU device outweighs a copy, so host textures ask for huge pages.
std::shared_ptr<Texture> create_host_texture(Device& d, std::uint64_t width, std::uint64_t height,
                                             Format f);

// Lent texels. On a CPU device a texture that would be filled with a copy of one raster tile,
// only for the native engine to read it next, can take the tile's own memory instead: the copy
// was a fifth of the view's composite. While lent, the lent texels are the texture's content
// and its own memory is stale, so every other use settles them first (the device's commands on
// it, writes into it, read-backs), and a texture handed to the pool drops them.
// Threads: as the texture's texels, only by its one holder.
//
// The texture takes `lent` as its content; it must be a host texture no submitted work holds,
// and the memory row by row in its format. Replaces an earlier lending.
void lend_texels(Texture& t, LentTexels lent);
// Where the native engine reads the texture's content: the lent texels, else host_texels.
HostTexels read_texels(const Texture& t);
// Copies lent texels into the texture's own memory and ends the lending; nothing when none.
void settle_texels(Texture& t);
// Ends a lending without the copy, for a caller that overwrites or discards every texel.
void drop_lent_texels(Texture& t);

// Waits until everything submitted so far has finished, with its writes made visible to host
// reads; after it the host may read or overwrite host-mapped texels. False when the device is
// lost or the wait fails.
bool host_access(Device& d);
// Waits for submission `index` however long it takes; false when the device is lost or the wait
// fails.
bool wait_done(Device& d, std::uint64_t index);
// Waits only for the submitted work that uses these textures and buffers (their last_use),
// without a round trip through the device's queue when that has finished: the native engine's
// twins on several threads would otherwise each wait for all the others' queued work.
bool host_access(Device& d, std::span<const BindingResource> bindings);

}  // namespace gpu::hal

namespace gpu::transfer {

// The texels of a host-mapped texture once the submitted work that uses it is done, so the
// caller may read or overwrite them; {null, 0} for any other texture (transfers then go through
// staging buffers); Failed when the wait fails.
std::expected<hal::HostTexels, GpuError> host_texels(GpuContext& c, const Texture& t);

// Uploads of whole images come and go with every new image, and fresh memory costs a page
// fault per page on first touch (on a CPU device, on the thread that writes it). So an upload
// that leaves the upload list unshared goes to the texture pool instead of being freed, and a
// new upload takes a texture of its size from the pool before making one.
Texture upload_texture(GpuContext& c, std::uint64_t width, std::uint64_t height);
// Cuts the upload list (whose mutex the caller holds) to its newest entry before an insertion;
// returns the uploads nobody else holds, for the caller to hand to the pool (keep_uploads) once
// the list's mutex is released.
std::vector<Texture> cut_uploads(GpuContext& c);
void keep_uploads(GpuContext& c, std::vector<Texture> released);

}  // namespace gpu::transfer
