#include "candidates.h"

#include "frame/tones.h"

namespace bft8 {

namespace {

// Where a protocol's sync symbols stand and which tones they carry.
struct SyncLayout {
    int blocks;              // sync blocks in the frame
    int block_length;        // symbols per sync block
    int first_symbol;        // frame symbol of the first sync block
    int block_spacing;       // symbols from one sync block to the next
    const uint8_t* pattern;  // tone of symbol k of block b: pattern[b * pattern_stride + k]
    int pattern_stride;
    int tones;
};

constexpr SyncLayout ft8_layout = {3, 7, 0, 36, ft8_costas_array, 0, 8};
constexpr SyncLayout ft4_layout = {4, 4, 1, 33, ft4_sync_blocks, 4, 4};

int sync_score(const Spectrogram* grid, const Candidate* c, const SyncLayout& layout) {
    const int row_offset = (c->time_step * grid->freq_steps + c->freq_step) * grid->bin_count + c->base_bin;
    int sum = 0, count = 0;
    for (int b = 0; b < layout.blocks; ++b) {
        for (int k = 0; k < layout.block_length; ++k) {
            const int j = c->start_block + layout.first_symbol + layout.block_spacing * b + k;
            if (j < 0 || j >= grid->filled_blocks) continue;
            const int t = layout.pattern[b * layout.pattern_stride + k];
            const uint8_t* row = grid->levels + static_cast<long>(j) * grid->bytes_per_block + row_offset;
            const int level = row[t];
            if (t > 0) {
                sum += level - row[t - 1];
                ++count;
            }
            if (t < layout.tones - 1) {
                sum += level - row[t + 1];
                ++count;
            }
            if (k > 0 && j > 0) {
                sum += level - row[t - grid->bytes_per_block];
                ++count;
            }
            if (k < layout.block_length - 1 && j + 1 < grid->filled_blocks) {
                sum += level - row[t + grid->bytes_per_block];
                ++count;
            }
        }
    }
    return count > 0 ? sum / count : 0;
}

// The output array is a min-heap on sync_score while the search runs; all comparisons are strict, so
// the order among equal scores is the one these exact steps produce.
void raise(Candidate* heap, int i) {
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (!(heap[i].sync_score < heap[parent].sync_score)) break;
        Candidate tmp = heap[i];
        heap[i] = heap[parent];
        heap[parent] = tmp;
        i = parent;
    }
}

void sink(Candidate* heap, int i, int size) {
    for (;;) {
        int m = i;
        int left = 2 * i + 1, right = 2 * i + 2;
        if (left < size && heap[left].sync_score < heap[i].sync_score) m = left;
        if (right < size && heap[right].sync_score < heap[m].sync_score) m = right;
        if (m == i) return;
        Candidate tmp = heap[i];
        heap[i] = heap[m];
        heap[m] = tmp;
        i = m;
    }
}

}  // namespace

int costas_score_ft8(const Spectrogram* grid, const Candidate* candidate) {
    return sync_score(grid, candidate, ft8_layout);
}

int costas_score_ft4(const Spectrogram* grid, const Candidate* candidate) {
    return sync_score(grid, candidate, ft4_layout);
}

namespace {

constexpr int chunk_bins = 512;

// sums[i] += a[i] - b[i]: one comparison of the score, for a run of base columns at once. Sums stay
// within +-84 x 255, so 16 bits hold them exactly; the main loop runs a multiple of 16 columns so
// that it becomes vector code.
void add_differences(int16_t* __restrict sums, const uint8_t* __restrict a, const uint8_t* __restrict b, int n) {
    const int vector_end = n & ~15;
    int i = 0;
    for (; i < vector_end; ++i) sums[i] = static_cast<int16_t>(sums[i] + a[i] - b[i]);
    for (; i < n; ++i) sums[i] = static_cast<int16_t>(sums[i] + a[i] - b[i]);
}

// The score sums of one start block and sub-step for base columns first..first+n-1, exactly as
// sync_score forms them; returns the number of differences, which does not depend on the column.
int chunk_sums(const Spectrogram* grid, const SyncLayout& layout, int start, int row_offset, int first, int n,
               int16_t* sums) {
    for (int i = 0; i < n; ++i) sums[i] = 0;
    int count = 0;
    const long block = grid->bytes_per_block;
    for (int b = 0; b < layout.blocks; ++b) {
        for (int k = 0; k < layout.block_length; ++k) {
            const int j = start + layout.first_symbol + layout.block_spacing * b + k;
            if (j < 0 || j >= grid->filled_blocks) continue;
            const int t = layout.pattern[b * layout.pattern_stride + k];
            const uint8_t* sync = grid->levels + j * block + row_offset + first + t;
            if (t > 0) {
                add_differences(sums, sync, sync - 1, n);
                ++count;
            }
            if (t < layout.tones - 1) {
                add_differences(sums, sync, sync + 1, n);
                ++count;
            }
            if (k > 0 && j > 0) {
                add_differences(sums, sync, sync - block, n);
                ++count;
            }
            if (k < layout.block_length - 1 && j + 1 < grid->filled_blocks) {
                add_differences(sums, sync, sync + block, n);
                ++count;
            }
        }
    }
    return count;
}

// Whether sum / count (truncated toward zero, 0 without differences) reaches min_score; for a positive
// minimum the division is needed only for positions that pass.
bool reaches(int sum, int count, int min_score, int* score) {
    if (count == 0) {
        *score = 0;
        return 0 >= min_score;
    }
    if (min_score > 0 && sum < static_cast<long long>(min_score) * count) return false;
    *score = sum / count;
    return *score >= min_score;
}

void offer(Candidate* heap, int* h, int max_candidates, const Candidate& c) {
    if (*h < max_candidates) {
        heap[*h] = c;
        raise(heap, *h);
        ++*h;
    } else if (c.sync_score > heap[0].sync_score) {
        heap[0] = heap[*h - 1];
        sink(heap, 0, *h - 1);
        heap[*h - 1] = c;
        raise(heap, *h - 1);
    }
}

}  // namespace

int find_candidates(const Spectrogram* grid, int max_candidates, Candidate* out, int min_score, StartBlocks starts) {
    if (max_candidates < 1) return 0;
    // Further out no sync symbol lies on the grid; the limits also keep every start in 16 bits.
    const int first_start = starts.first > -grid->capacity_blocks ? starts.first : -grid->capacity_blocks;
    const int last_start = starts.last < grid->capacity_blocks ? starts.last : grid->capacity_blocks;
    const SyncLayout& layout = grid->protocol == Protocol::ft8 ? ft8_layout : ft4_layout;
    const int columns = grid->bin_count - layout.tones + 1;  // base columns where all tones fit
    int h = 0;
    int16_t sums[chunk_bins];
    for (int t = 0; t < grid->time_steps; ++t) {
        for (int f = 0; f < grid->freq_steps; ++f) {
            const int row_offset = (t * grid->freq_steps + f) * grid->bin_count;
            for (int start = first_start; start <= last_start; ++start) {
                for (int first = 0; first < columns; first += chunk_bins) {
                    const int n = columns - first < chunk_bins ? columns - first : chunk_bins;
                    const int count = chunk_sums(grid, layout, start, row_offset, first, n, sums);
                    for (int i = 0; i < n; ++i) {
                        int score = 0;
                        if (!reaches(sums[i], count, min_score, &score)) continue;
                        const Candidate c = {static_cast<int16_t>(score), static_cast<int16_t>(start),
                                             static_cast<int16_t>(first + i), static_cast<uint8_t>(t),
                                             static_cast<uint8_t>(f)};
                        offer(out, &h, max_candidates, c);
                    }
                }
            }
        }
    }
    for (int n = h; n >= 2; --n) {
        Candidate tmp = out[0];
        out[0] = out[n - 1];
        out[n - 1] = tmp;
        sink(out, 0, n - 1);
    }
    return h;
}

float candidate_seconds(const SpectrogramBuilder* builder, const Candidate* c) {
    const float sub_step = static_cast<float>(c->time_step) / static_cast<float>(builder->grid.time_steps);
    return (static_cast<float>(c->start_block) + sub_step) * builder->symbol_seconds;
}

float candidate_hz(const SpectrogramBuilder* builder, const Candidate* c) {
    const float sub_step = static_cast<float>(c->freq_step) / static_cast<float>(builder->grid.freq_steps);
    return (static_cast<float>(c->base_bin + builder->first_bin) + sub_step) / builder->symbol_seconds;
}

}  // namespace bft8
