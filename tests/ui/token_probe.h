// Finding a typed token in memory: in a buffer, or in any block the
// toolkit frees (its allocator is swapped for one that reads each block
// before releasing it), so a buffer released without being overwritten is
// caught too.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kavrin::ui::token_probe {

// A token of the accepted form.
inline constexpr std::string_view kToken =
    "tok_3vx8k2mq9t7wz4c6n1p5r0hjbd.5hgfedcba987654321srqpnmkj2z9y8x7w6v5t4s3r2q1p0nmkjh";
// A piece long enough to be the token's and nothing else's.
inline constexpr std::string_view kProbe = "3vx8k2mq9t7w";

// The probe in UTF-8 or in the toolkit's wide copy.
inline bool holds_probe(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  const std::string_view bytes(reinterpret_cast<const char*>(p), n);
  if (bytes.find(kProbe) != std::string_view::npos) return true;
  const std::basic_string<ImWchar> wide(kProbe.begin(), kProbe.end());
  const std::size_t wide_bytes = wide.size() * sizeof(ImWchar);
  for (std::size_t i = 0; i + wide_bytes <= n; ++i) {
    if (std::memcmp(p + i, wide.data(), wide_bytes) == 0) return true;
  }
  return false;
}

// Blocks freed by the toolkit that still held the probe.
inline int g_freed_with_token = 0;

// Each block carries its size ahead of it, so a freed block can be read.
inline void* checked_alloc(std::size_t size, void*) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  *block = size;
  return reinterpret_cast<unsigned char*>(block) + sizeof(std::max_align_t);
}
inline void checked_free(void* ptr, void*) {
  if (!ptr) return;
  unsigned char* start = static_cast<unsigned char*>(ptr) - sizeof(std::max_align_t);
  if (holds_probe(ptr, *reinterpret_cast<std::size_t*>(start))) ++g_freed_with_token;
  std::free(start);
}

// Swaps the toolkit's allocator for the checking one until destroyed.
// Create before the context and destroy after it.
struct CheckedToolkitAllocator {
  CheckedToolkitAllocator() {
    g_freed_with_token = 0;
    ImGui::SetAllocatorFunctions(checked_alloc, checked_free);
  }
  ~CheckedToolkitAllocator() {
    ImGui::SetAllocatorFunctions([](std::size_t s, void*) { return std::malloc(s); },
                                 [](void* p, void*) { std::free(p); });
  }
};

}  // namespace kavrin::ui::token_probe
