#pragma once

#include "jitter_source.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace brinkwall {

// The xorshift step is linear over GF(2): any number of steps is one 32x32
// bit matrix. A quiet stretch needs no jitter value, only the state after
// it, so it can move the state in a few table lookups instead of one serial
// step per frame (the step's shift-xor chain is what bounds a quiet frame).
// Proved by JitterJump.EqualsSteppingOneFrameAtATime.
namespace jitter_jump_detail {

constexpr std::uint32_t step(std::uint32_t s)
{
    JitterSource source;
    source.state = s;
    source.advance();
    return source.state;
}

// A matrix by its columns: column j is the image of bit j.
using Columns = std::array<std::uint32_t, 32>;

constexpr std::uint32_t image(const Columns& m, std::uint32_t v)
{
    std::uint32_t r = 0;
    for (int j = 0; j < 32; ++j) {
        if ((v >> j) & 1u) {
            r ^= m[static_cast<std::size_t>(j)];
        }
    }
    return r;
}

// For 2^k steps, k = 0..31: the image of each value of each of the eight
// nibbles, so a jump of 2^k steps is eight lookups and seven xors.
using NibbleImages = std::array<std::array<std::uint32_t, 16>, 8>;
using JumpTables = std::array<NibbleImages, 32>;

constexpr JumpTables makeJumpTables()
{
    JumpTables tables{};
    Columns m{};
    for (int j = 0; j < 32; ++j) {
        m[static_cast<std::size_t>(j)] = step(1u << j);
    }
    for (std::size_t k = 0; k < 32; ++k) {
        for (std::size_t nibble = 0; nibble < 8; ++nibble) {
            for (std::uint32_t v = 0; v < 16; ++v) {
                tables[k][nibble][v] = image(m, v << (4 * nibble));
            }
        }
        // Squaring the matrix doubles the number of steps.
        Columns squared{};
        for (std::size_t j = 0; j < 32; ++j) {
            squared[j] = image(m, m[j]);
        }
        m = squared;
    }
    return tables;
}

inline constexpr JumpTables jumpTables = makeJumpTables();

} // namespace jitter_jump_detail

// The state after `steps` advances of a JitterSource, exactly.
inline std::uint32_t jitterStateAfter(std::uint32_t state, std::uint32_t steps)
{
    for (std::size_t k = 0; steps != 0; ++k, steps >>= 1) {
        if (steps & 1u) {
            const auto& t = jitter_jump_detail::jumpTables[k];
            state = (t[0][state & 15u] ^ t[1][(state >> 4) & 15u]) ^
                    (t[2][(state >> 8) & 15u] ^ t[3][(state >> 12) & 15u]) ^
                    ((t[4][(state >> 16) & 15u] ^ t[5][(state >> 20) & 15u]) ^
                     (t[6][(state >> 24) & 15u] ^ t[7][state >> 28]));
        }
    }
    return state;
}

} // namespace brinkwall
