#!/usr/bin/python3
"""Jumps xoroshiro128+ (24/16/37) states by 2^64 and 2^65 steps, independently
of the jump polynomial: the step is linear over GF(2), so its 128 x 128 bit
matrix is squared 64 times with numpy and applied to each state.

usage: xoroshiro_jump_gf2.py S0 S1 [S0 S1 ...]   (hexadecimal words)
prints one line per state: the state after one jump, then after two.
"""
import sys

import numpy as np

MASK = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


def step(s0, s1):
    t = s1 ^ s0
    return rotl(s0, 24) ^ t ^ ((t << 16) & MASK), rotl(t, 37)


def to_bits(s0, s1):
    v = (s1 << 64) | s0
    return np.array([(v >> i) & 1 for i in range(128)], dtype=np.int64)


def from_bits(bits):
    v = 0
    for i in range(128):
        if bits[i]:
            v |= 1 << i
    return v & MASK, v >> 64


def step_matrix():
    m = np.zeros((128, 128), dtype=np.int64)
    for i in range(128):
        v = 1 << i
        m[:, i] = to_bits(*step(v & MASK, v >> 64))
    return m


def main():
    words = [int(w, 16) for w in sys.argv[1:]]
    m = step_matrix()
    for _ in range(64):
        m = (m @ m) & 1
    for s0, s1 in zip(words[0::2], words[1::2]):
        once = (m @ to_bits(s0, s1)) & 1
        twice = (m @ once) & 1
        a0, a1 = from_bits(once)
        b0, b1 = from_bits(twice)
        print("%016x %016x %016x %016x" % (a0, a1, b0, b1))


if __name__ == "__main__":
    main()
