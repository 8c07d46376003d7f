/*
 * Finds where expected FT8 frames may lie in a spectrogram, by measuring how much of the power
 * falls on the tones a known or partly known message would send. ft8_search_add turns each payload
 * into a tone pattern; ft8_template_candidates then converts the grid to power once, scores each
 * pattern at every start and frequency, and writes the best local maxima as candidates. The power
 * grid and the score buffer are shared by all templates of a call. Candidates point at the
 * patterns inside the search, so it must stay in place while they are used.
 */
#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/best_of.h"
#include "common/heap_array.h"
#include "frame/tones.h"

namespace bft8 {

namespace {

constexpr int early_blocks = 3;  // searched before the sync search's first start: 0.48 s
constexpr int ft8_tones = 8;
// Both radii count grid steps, so they span one symbol and one tone spacing when the grid has two
// time steps and two frequency steps.
constexpr int row_radius = 2;     // local maxima are the highest within one symbol ...
constexpr int column_radius = 2;  // ... and one tone spacing
constexpr float min_score = 1.05f;
constexpr int type_first_bit = 74;

// The grid's levels as power, and the power of the eight tones above each column.
struct PowerGrid {
    // Borrowed, not copied: the spectrogram must outlive this struct. Both arrays follow the
    // layout of its levels.
    const Spectrogram* grid;
    HeapArray<float> power;
    HeapArray<float> tone_sum;
    explicit PowerGrid(const Spectrogram& g)
        : grid(&g),
          power(static_cast<size_t>(g.filled_blocks) * static_cast<size_t>(g.bytes_per_block)),
          tone_sum(static_cast<size_t>(g.filled_blocks) * static_cast<size_t>(g.bytes_per_block)) {}
};

// A table of the 256 possible levels saves a power function per cell: byte 240 is 0 dB and gives
// 1, byte 220 is -10 dB and gives 0.1. Each row is one block, time step and frequency step, with
// its bins side by side, so neighbouring cells are one tone apart.
void power_grid_fill(PowerGrid* p) {
    const Spectrogram& g = *p->grid;
    float level_power[256];
    // Byte b stands for b x 0.5 - 120 dB.
    for (int b = 0; b < 256; ++b) level_power[b] = std::pow(10.0f, (0.5f * static_cast<float>(b) - 120.0f) / 10.0f);
    const long cells = static_cast<long>(g.filled_blocks) * g.bytes_per_block;
    for (long i = 0; i < cells; ++i) p->power.data[i] = level_power[g.levels[i]];
    const int rows = g.filled_blocks * g.time_steps * g.freq_steps;
    for (int r = 0; r < rows; ++r) {
        const float* power = p->power.data + static_cast<long>(r) * g.bin_count;
        float* sum = p->tone_sum.data + static_cast<long>(r) * g.bin_count;
        for (int c = 0; c < g.bin_count; ++c) {
            float s = 0.0f;
            // Near the top of the band fewer than eight tones fit and the sum is short; score_all
            // stops at the last column with all eight and does not read those sums.
            for (int n = 0; n < ft8_tones && c + n < g.bin_count; ++n) s += power[c + n];
            sum[c] = s;
        }
    }
}

struct Scored {
    float score;
    int row;     // (start_block - first_block) x time_steps + time_step
    int column;  // base_bin x freq_steps + freq_step
};

// Better first; ties by position, so the order never depends on the sort.
bool ranks_before(const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.row != b.row) return a.row < b.row;
    return a.column < b.column;
}

typedef float f32x4 __attribute__((vector_size(16)));  // GCC/Clang vector extension; SSE2 on x86-64

// to[c] += from[c] for c < n, four at a time (each element as the scalar sum would be).
void add_row(float* to, const float* from, int n) {
    // Copying through memcpy allows rows at any alignment, which the tone offset in score_all
    // makes necessary.
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        f32x4 a, b;
        std::memcpy(&a, to + c, sizeof a);
        std::memcpy(&b, from + c, sizeof b);
        a += b;
        std::memcpy(to + c, &a, sizeof a);
    }
    for (; c < n; ++c) to[c] += from[c];
}

// Scores of one template at every row and column: rows x columns floats. False when working memory
// could not be obtained.
bool score_all(const PowerGrid& p, const TonePattern& pattern, int first_block, int rows, int columns, float* scores) {
    const Spectrogram& g = *p.grid;
    // The last base bin still has seven bins above it, so tone 7 stays inside the row.
    const int bases = g.bin_count - ft8_tones + 1;
    HeapArray<float> on(static_cast<size_t>(bases));
    HeapArray<float> all(static_cast<size_t>(bases));
    if (!on.data || !all.data) return false;
    for (int row = 0; row < rows; ++row) {
        // With two time steps, row 5 is the second step of block first_block + 2.
        const int start = first_block + row / g.time_steps;
        const int t = row % g.time_steps;
        for (int f = 0; f < g.freq_steps; ++f) {
            std::fill(on.data, on.data + bases, 0.0f);
            std::fill(all.data, all.data + bases, 0.0f);
            int inside = 0;
            const long offset = static_cast<long>(t * g.freq_steps + f) * g.bin_count;
            for (int j = 0; j < pattern.count; ++j) {
                const int block = start + pattern.symbol[j];
                // Starts before the audio or running past its end are allowed; only the symbols
                // that lie inside are summed.
                if (block < 0 || block >= g.filled_blocks) continue;
                ++inside;
                const long at = static_cast<long>(block) * g.bytes_per_block + offset;
                add_row(on.data, p.power.data + at + (pattern.tone[j] & 7), bases);
                add_row(all.data, p.tone_sum.data + at, bases);
            }
            float* out = scores + static_cast<long>(row) * columns;
            // Noise spreads the ratio by the inverse root of the symbols summed: a pattern partly
            // outside the audio is drawn towards 1 by that much, so that it ranks by what it holds.
            const bool enough = 2 * inside >= pattern.count && inside > 0;
            const float shrink =
                    enough ? std::sqrt(static_cast<float>(inside) / static_cast<float>(pattern.count)) : 0.0f;
            for (int c = 0; c < bases; ++c) {
                // The ratio is 1 when the eight tones are equally strong and 8 when all the power
                // is on the expected ones. Cells without any power count as 1, which avoids a
                // division by zero.
                const float ratio = all.data[c] > 0.0f ? 8.0f * on.data[c] / all.data[c] : 1.0f;
                out[c * g.freq_steps + f] = enough ? 1.0f + (ratio - 1.0f) * shrink : 0.0f;
            }
        }
    }
    return true;
}

// Compares a cell with its neighbours up to two steps away, with the window cut off at the edges
// of the scores.
bool local_maximum(const float* scores, int rows, int columns, int row, int column) {
    const float centre = scores[static_cast<long>(row) * columns + column];
    for (int r = std::max(0, row - row_radius); r <= std::min(rows - 1, row + row_radius); ++r) {
        for (int c = std::max(0, column - column_radius); c <= std::min(columns - 1, column + column_radius); ++c) {
            if (r == row && c == column) continue;
            const float other = scores[static_cast<long>(r) * columns + c];
            // Of equal neighbours only the first in scan order counts.
            const bool earlier = r < row || (r == row && c < column);
            if (other > centre || (earlier && other == centre)) return false;
        }
    }
    return true;
}

// The best local maxima of the scores, best first, at most limit.
int best_maxima(const float* scores, int rows, int columns, int limit, Scored* best) {
    int count = 0;
    for (int row = 0; row < rows; ++row) {
        for (int c = 0; c < columns; ++c) {
            const float s = scores[static_cast<long>(row) * columns + c];
            if (!(s >= min_score) || !local_maximum(scores, rows, columns, row, c)) continue;
            count = keep_best(best, count, limit, Scored{s, row, c}, ranks_before);
        }
    }
    // The kept entries form a heap with the worst in front; sorting it by ranks_before puts the
    // best first.
    std::sort_heap(best, best + count, ranks_before);
    return count;
}

}  // namespace

// Bits of the payload that are not assumed may hold anything, since symbols that depend on them
// are dropped. With 29 assumed bits, data symbols 0 to 8 (bits 0..26) stay and symbol 9 goes
// because bit 29 is open; with the 21 sync symbols that makes 30.
void ft8_pattern_of(const uint8_t payload[payload_bytes], int assumed_bits, TonePattern* pattern) {
    uint8_t tones[ft8_symbol_count];
    ft8_tones_from_payload(payload, tones);
    // A complete payload also fixes the CRC and parity bits, so all 79 symbols are known.
    const bool whole = assumed_bits >= payload_bits;
    auto known_bit = [&](int k) {
        return whole || k < assumed_bits || (k >= type_first_bit && k < type_first_bit + 3);
    };
    pattern->count = 0;
    for (int s = 0; s < ft8_symbol_count; ++s) {
        bool known = true;
        const bool data = !(s < 7 || (s >= 36 && s < 43) || s >= 72);
        if (data && !whole) {
            // The sync block in the middle is skipped: symbol 35 is data symbol 28 and symbol 43
            // is data symbol 29.
            const int i = s < 36 ? s - 7 : s - 14;  // data symbol, codeword bits 3i..3i+2
            for (int b = 3 * i; b < 3 * i + 3; ++b) known = known && known_bit(b);
        }
        if (!known) continue;
        pattern->symbol[pattern->count] = static_cast<uint8_t>(s);
        pattern->tone[pattern->count] = tones[s];
        ++pattern->count;
    }
}

// Returns the template's index, which its candidates later carry as origin, or -1 when the search
// is full.
int ft8_search_add(Ft8TemplateSearch* search, const uint8_t payload[payload_bytes], int assumed_bits,
                   int max_candidates) {
    if (search->count >= ft8_max_search_templates) return -1;
    Ft8SearchTemplate& t = search->templates[search->count];
    ft8_pattern_of(payload, assumed_bits, &t.pattern);
    t.max_candidates = max_candidates;
    return search->count++;
}

// Returns the number written, 0 when there is nothing to search and -1 when memory runs out; after
// -1, entries of earlier templates may already be in out.
int ft8_template_candidates(const Ft8TemplateSearch& search, const SpectrogramBuilder& builder,
                            const StartBlocks& starts, ExtraCandidate* out, int capacity) {
    const Spectrogram& g = builder.grid;
    const int first_block = starts.first - early_blocks;
    if (search.count < 1 || capacity < 1 || g.filled_blocks < 1 || g.bin_count < ft8_tones || starts.last < first_block)
        return 0;
    PowerGrid power(g);
    if (!power.power.data || !power.tone_sum.data) return -1;
    power_grid_fill(&power);
    const int rows = (starts.last - first_block + 1) * g.time_steps;
    const int columns = (g.bin_count - ft8_tones + 1) * g.freq_steps;
    // One buffer serves every template without clearing, because score_all writes each cell.
    HeapArray<float> scores(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    if (!scores.data) return -1;
    int written = 0;
    for (int i = 0; i < search.count && written < capacity; ++i) {
        const Ft8SearchTemplate& t = search.templates[i];
        // Earlier templates take their share first: with a capacity of 10 and 7 written, a
        // template allowed 5 gets 3.
        const int limit = std::min(t.max_candidates, capacity - written);
        if (limit < 1) continue;
        HeapArray<Scored> best(static_cast<size_t>(limit));
        if (!best.data || !score_all(power, t.pattern, first_block, rows, columns, scores.data)) return -1;
        const int found = best_maxima(scores.data, rows, columns, limit, best.data);
        for (int k = 0; k < found; ++k) {
            const Scored& s = best.data[k];
            ExtraCandidate& c = out[written++];
            // Stored in hundredths: a score of 1.05 becomes about 105, and the highest possible,
            // 8, becomes 800.
            const float scaled = std::min(100.0f * s.score, 32767.0f);
            c.position.sync_score = static_cast<int16_t>(scaled);
            c.position.start_block = static_cast<int16_t>(first_block + s.row / g.time_steps);
            c.position.time_step = static_cast<uint8_t>(s.row % g.time_steps);
            c.position.base_bin = static_cast<int16_t>(s.column / g.freq_steps);
            c.position.freq_step = static_cast<uint8_t>(s.column % g.freq_steps);
            c.pattern = &t.pattern;
            c.origin = i;
        }
    }
    return written;
}

}  // namespace bft8
