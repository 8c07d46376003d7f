// Hand-made spectrograms for the receive unit tests: a grid of level bytes owned by the fixture, on
// which transmissions can be painted tone by tone.
#pragma once

#include <cstdint>
#include <vector>

#include "receive/spectrogram.h"

namespace bft8 {

struct GridFixture {
    std::vector<uint8_t> levels;
    Spectrogram grid{};

    GridFixture(Protocol protocol, int bin_count, int blocks, int time_steps = 1, int freq_steps = 1,
                uint8_t fill = 0) {
        grid.capacity_blocks = blocks;
        grid.filled_blocks = blocks;
        grid.bin_count = bin_count;
        grid.time_steps = time_steps;
        grid.freq_steps = freq_steps;
        grid.bytes_per_block = time_steps * freq_steps * bin_count;
        grid.protocol = protocol;
        levels.assign(static_cast<size_t>(blocks) * grid.bytes_per_block, fill);
        grid.levels = levels.data();
    }

    uint8_t& at(int block, int column, int t = 0, int f = 0) {
        return levels[static_cast<size_t>(block) * grid.bytes_per_block + (t * grid.freq_steps + f) * grid.bin_count +
                      column];
    }

    // A deterministic floor of levels around `base` (spread 0..9), so that metrics have a spread.
    void add_floor(uint8_t base, uint32_t seed) {
        for (uint8_t& b : levels) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(base + (seed >> 24) % 10);
        }
    }

    // Symbol s of the tone sequence at block start + s, column base + tone; symbols outside the grid
    // are left out.
    void paint(const uint8_t* tones, int symbols, int start, int base, uint8_t level, int t = 0, int f = 0) {
        for (int s = 0; s < symbols; ++s) {
            int j = start + s;
            if (j >= 0 && j < grid.filled_blocks) at(j, base + tones[s], t, f) = level;
        }
    }
};

}  // namespace bft8
