// Sha256: the SHA-256 digest, for the hashes of the screen and memory that a run reports.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quillon {

class Sha256 {
  public:
    Sha256();
    void update(std::span<const std::uint8_t> data);
    // The digest of everything updated so far; the object then starts again.
    std::array<std::uint8_t, 32> finish();

  private:
    void compress(const std::uint8_t* block);
    std::array<std::uint32_t, 8> m_h;
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
// 64 lower-case hex digits, as sha256sum prints them.
std::string sha256Hex(std::span<const std::uint8_t> data);
std::string digestHex(const std::array<std::uint8_t, 32>& digest);

} // namespace quillon
