// Sha256: the SHA-256 digest.
#include "core/Sha256.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr bool isPrime(unsigned n) {
    for (unsigned d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return n >= 2;
}

// The largest x with x^power <= n.
constexpr std::uint64_t integerRoot(Wide n, int power) {
    std::uint64_t low = 0, high = std::uint64_t{1} << 40;
    while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        Wide p = 1;
        for (int k = 0; k < power; ++k)
            p *= mid;
        if (p <= n)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// The first 32 bits of the fractional part of the square (power 2) or cube (power 3) root of
// each of the first `count` primes: the initial hash and the round constants.
template <std::size_t count> constexpr std::array<std::uint32_t, count> rootFractions(int power) {
    std::array<std::uint32_t, count> out{};
    unsigned p = 2;
    for (std::size_t i = 0; i < count; ++p) {
        if (!isPrime(p))
            continue;
        out[i++] = std::uint32_t(integerRoot(Wide(p) << (32 * power), power));
    }
    return out;
}

constexpr std::array<std::uint32_t, 8> kInitial = rootFractions<8>(2);
constexpr std::array<std::uint32_t, 64> kRound = rootFractions<64>(3);
static_assert(kInitial[0] == 0x6A09E667 && kRound[0] == 0x428A2F98 && kRound[63] == 0xC67178F2);

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

} // namespace

Sha256::Sha256() : m_h(kInitial) {}

void Sha256::compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
               std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, h] = m_h;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i)
        m_h[i] += add[i];
}

void Sha256::update(std::span<const std::uint8_t> data) {
    m_length += data.size();
    std::size_t at = 0;
    if (m_used > 0) {
        const std::size_t take = std::min(data.size(), m_block.size() - m_used);
        std::memcpy(m_block.data() + m_used, data.data(), take);
        m_used += take;
        at = take;
        if (m_used < m_block.size())
            return;
        compress(m_block.data());
        m_used = 0;
    }
    for (; at + 64 <= data.size(); at += 64)
        compress(data.data() + at);
    if (at < data.size()) {
        m_used = data.size() - at;
        std::memcpy(m_block.data(), data.data() + at, m_used);
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    const std::uint64_t bits = m_length * 8;
    // 0x80, zeros up to 56 bytes in the block, then the length in bits, big-endian.
    std::array<std::uint8_t, 72> tail{};
    tail[0] = 0x80;
    const std::size_t pad = (m_used < 56 ? 56 : 120) - m_used;
    for (int k = 0; k < 8; ++k)
        tail[pad + std::size_t(k)] = std::uint8_t(bits >> (56 - 8 * k));
    update(std::span(tail.data(), pad + 8));
    std::array<std::uint8_t, 32> digest{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            digest[4 * i + k] = std::uint8_t(m_h[i] >> (24 - 8 * k));
    *this = Sha256();
    return digest;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

std::string digestHex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string sha256Hex(std::span<const std::uint8_t> data) {
    return digestHex(sha256(data));
}

} // namespace quillon
