// CRC-32 (the reflected 0xEDB88320 polynomial of zip and PNG), computed in
// pieces: a checksum of a whole is the checksum of its parts fed in order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vork {

constexpr uint32_t kCrc32Start = 0;

// The checksum of what `crc` covered followed by `size` bytes at `data`.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);

}  // namespace vork
