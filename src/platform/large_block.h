// Memory for large buffers that are filled right after they are made (the
// tables of a loaded grouper pack): mapped on their own, on huge-page
// boundaries, and advised for huge pages.
//
// Touching fresh memory page by page costs a page fault per 4 KiB, and on a
// virtual machine those faults can cost more than the work that fills the
// buffer; with huge pages one fault maps 2 MiB. Where the kernel gives no
// huge pages the block is still usable, only slower to touch. Thread-safe.
#pragma once

#include <cstddef>

namespace kavrin::platform {

// A zero-filled block of at least `bytes` bytes (whole huge pages), aligned
// to a huge page; its pages are mapped as they are first touched. Throws std::bad_alloc when no memory can be mapped.
void* allocate_large_block(std::size_t bytes);

// Releases a block of allocate_large_block; `bytes` is the size asked for.
void free_large_block(void* block, std::size_t bytes) noexcept;

// Gives back the memory of the pages of a block of allocate_large_block
// (of `bytes` bytes asked for) that lie wholly past its first `used` bytes
// within the huge page where they end: a block filled to an unknown size
// otherwise keeps the rest of its last huge page. The pages stay mapped and
// read as zero when touched again.
void release_block_tail(void* block, std::size_t used, std::size_t bytes) noexcept;

// Blocks below this size come from shared huge pages (below).
inline constexpr std::size_t kSharedPageBlockLimit = std::size_t{3} << 19;

// A zero-filled block of `bytes` bytes (below kSharedPageBlockLimit),
// aligned to 64 bytes, carved from a huge page that other such blocks
// share. A buffer of a few hundred kilobytes in a huge page of its own had
// the kernel clear the whole 2 MiB for it; a table read in parts has
// several such buffers per part. Blocks are carved one after another and
// their space is never reused, so each is fresh memory; a page goes back
// to the system once no block of it is in use and no new block will be
// carved from it. Its pages are huge-page aligned blocks, so nothing of
// them may be given back with release_block_tail (that would clear the
// blocks beside it). Throws std::bad_alloc when no memory can be mapped.
void* allocate_shared_page_block(std::size_t bytes);

// Releases a block of allocate_shared_page_block (null: nothing).
void free_shared_page_block(void* block) noexcept;

}  // namespace kavrin::platform
