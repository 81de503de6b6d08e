/*
 * Collects `count` bytes in chunks, returning what it has so far if a read fails or `progress`
 * returns false.
 */
#include "signal_reader.h"

#include <algorithm>
#include <array>

namespace kelvara::tool {

SignalRead ReadSignal(const ChunkReader& read, unsigned start, std::size_t count,
                      const std::function<bool(std::size_t done)>& progress)
{
    SignalRead result;
    result.data.reserve(count);
    std::array<std::uint8_t, 64> chunk{};
    while (result.data.size() < count) {
        const std::size_t done = result.data.size();
        // The chunk size must not exceed the 64 bytes of `chunk`.
        const int wanted = static_cast<int>(std::min<std::size_t>(count - done, kSignalChunkBytes));
        const int got = read(chunk.data(), start + static_cast<unsigned>(done), wanted);
        if (got <= 0) {
            return result;
        }
        // A short read is accepted and the next starts where it ended; a count above `wanted` is
        // cut, so the data never outgrows `count`.
        const auto taken = static_cast<std::size_t>(std::min(got, wanted));
        result.data.insert(result.data.end(), chunk.begin(),
                           chunk.begin() + static_cast<std::ptrdiff_t>(taken));
        if (progress && !progress(result.data.size())) {
            return result;
        }
    }
    result.complete = true;
    return result;
}

} // namespace kelvara::tool
