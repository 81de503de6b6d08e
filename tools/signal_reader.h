// Reading a whole signal from a controller, one chunk at a time: each
// answer carries at most 55 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kelvara::tool {

inline constexpr int kSignalChunkBytes = 55;

// Reads up to `count` bytes from `start` into `buffer` (room for at least
// 64 bytes); returns how many it read, 0 on failure.
using ChunkReader = std::function<int(std::uint8_t* buffer, unsigned start, int count)>;

struct SignalRead {
    std::vector<std::uint8_t> data;
    bool complete = false; // false: a chunk failed or reading was stopped
};

// Asks for chunks of at most kSignalChunkBytes from `start` on until `count`
// bytes have come; a shorter answer is continued where it ended. `progress`
// hears the bytes read so far and may stop the reading by returning false.
SignalRead ReadSignal(const ChunkReader& read, unsigned start, std::size_t count,
                      const std::function<bool(std::size_t done)>& progress = {});

} // namespace kelvara::tool
