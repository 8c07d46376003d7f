#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/best_of.h"
#include "band.h"
#include "frame/tones.h"
#include "sync.h"

namespace bft8 {

namespace {

constexpr int grid_bins = ft4_grid_transform / 2 + 1;
constexpr int sync_symbols = 16;
constexpr int row_radius = 3;     // local maxima are the highest within +-3 rows ...
constexpr int column_radius = 2;  // ... and +-2 columns
// A column is half a tone spacing (ft4_column_hz): tone t of a candidate at column c lies in column
// c + t * columns_per_tone, the highest tone top_tone_columns above it.
constexpr int columns_per_tone = 2;
constexpr int top_tone_columns = (ft4_tones - 1) * columns_per_tone;

int sync_symbol(int j) { return ft4_sync_starts[j / 4] + j % 4; }

// Ranks better candidates first; ties by position, so the order never depends on the sort.
bool ranks_before(const Ft4Candidate& a, const Ft4Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.row != b.row) return a.row < b.row;
    return a.column < b.column;
}

bool local_maximum(const Ft4Grid& grid, int first_row, int last_row, int row, int column) {
    const float* score = grid.score;
    const float centre = score[static_cast<long>(row - first_row) * grid.columns + column];
    for (int r = row - row_radius; r <= row + row_radius; ++r) {
        if (r < first_row || r > last_row) continue;
        for (int c = column - column_radius; c <= column + column_radius; ++c) {
            if (c < 0 || c + top_tone_columns >= grid.columns || (r == row && c == column)) continue;
            const float other = score[static_cast<long>(r - first_row) * grid.columns + c];
            // Of equal neighbours only the first in scan order counts.
            const bool earlier = r < row || (r == row && c < column);
            if (other > centre || (earlier && other == centre)) return false;
        }
    }
    return true;
}

}  // namespace

bool ft4_grid_init(Ft4Grid* grid, float low_hz, float high_hz) {
    *grid = Ft4Grid{};
    int low = static_cast<int>(low_hz / ft4_column_hz);
    int high = static_cast<int>(high_hz / ft4_column_hz) + 1;
    if (low < 1) low = 1;
    if (high > grid_bins - 7) high = grid_bins - 7;
    if (high < low) high = low;
    grid->rows = (ft4_window_samples - ft4_symbol_samples) / ft4_hop_samples + 1;
    grid->first_column = low;
    grid->columns = high - low + 7;
    const size_t cells = static_cast<size_t>(grid->rows) * static_cast<size_t>(grid->columns);
    grid->plan = kiss_fftr_alloc(ft4_grid_transform, 0, nullptr, nullptr);
    grid->frame = static_cast<float*>(std::calloc(ft4_grid_transform, sizeof(float)));
    grid->out = static_cast<kiss_fft_cpx*>(std::malloc(sizeof(kiss_fft_cpx) * grid_bins));
    grid->power = static_cast<float*>(std::malloc(sizeof(float) * cells));
    grid->tone_sum = static_cast<float*>(std::malloc(sizeof(float) * cells));
    grid->score = static_cast<float*>(std::malloc(sizeof(float) * cells));
    if (grid->plan && grid->frame && grid->out && grid->power && grid->tone_sum && grid->score) return true;
    ft4_grid_release(grid);
    return false;
}

void ft4_grid_release(Ft4Grid* grid) {
    kiss_fftr_free(grid->plan);
    std::free(grid->frame);
    std::free(grid->out);
    std::free(grid->power);
    std::free(grid->tone_sum);
    std::free(grid->score);
    *grid = Ft4Grid{};
}

void ft4_grid_fill(Ft4Grid* grid, const float* window) {
    for (int row = 0; row < grid->rows; ++row) {
        // The second half of the frame stays zero from the calloc.
        std::memcpy(grid->frame, window + static_cast<long>(row) * ft4_hop_samples, sizeof(float) * ft4_symbol_samples);
        kiss_fftr(grid->plan, grid->frame, grid->out);
        float* power = grid->power + static_cast<long>(row) * grid->columns;
        for (int c = 0; c < grid->columns; ++c) {
            const kiss_fft_cpx z = grid->out[grid->first_column + c];
            power[c] = z.r * z.r + z.i * z.i;
        }
        float* sum = grid->tone_sum + static_cast<long>(row) * grid->columns;
        for (int c = 0; c + top_tone_columns < grid->columns; ++c)
            sum[c] = power[c] + power[c + columns_per_tone] + power[c + 2 * columns_per_tone] +
                     power[c + top_tone_columns];
        for (int c = grid->columns - top_tone_columns; c < grid->columns; ++c) sum[c] = 0.0f;
    }
}

void ft4_sync_pattern(Ft4Pattern* pattern) {
    pattern->count = sync_symbols;
    for (int j = 0; j < sync_symbols; ++j) {
        pattern->symbol[j] = static_cast<uint8_t>(sync_symbol(j));
        pattern->tone[j] = ft4_sync_blocks[j];
    }
}

void ft4_pattern_score_row(const Ft4Grid& grid, const Ft4Pattern& pattern, int row, float* score) {
    // Summed pattern symbol by pattern symbol over the whole row of columns, so that each pass reads
    // the grid in order; every cell adds its terms in the pattern's order.
    float on_tone[grid_bins];
    float all_tones[grid_bins];
    int inside[grid_bins];
    const int search_columns = grid.columns - top_tone_columns;
    for (int c = 0; c < search_columns; ++c) {
        on_tone[c] = 0.0f;
        all_tones[c] = 0.0f;
        inside[c] = 0;
    }
    for (int j = 0; j < pattern.count; ++j) {
        const int r = row + ft4_hops_per_symbol * pattern.symbol[j];
        if (r < 0 || r >= grid.rows) continue;
        const float* power = grid.power + static_cast<long>(r) * grid.columns + 2 * (pattern.tone[j] & 3);
        const float* sum = grid.tone_sum + static_cast<long>(r) * grid.columns;
        for (int c = 0; c < search_columns; ++c) {
            // Symbols in the silence beyond the audio carry nothing and count as outside.
            if (!(sum[c] > 0.0f)) continue;
            on_tone[c] += power[c];
            all_tones[c] += sum[c];
            ++inside[c];
        }
    }
    for (int c = 0; c < grid.columns; ++c) {
        if (c >= search_columns || 2 * inside[c] < pattern.count || !(all_tones[c] > 0.0f)) {
            score[c] = 0.0f;
            continue;
        }
        // Noise spreads the ratio by the inverse root of the symbols summed: a pattern partly outside
        // the audio is shrunk towards 1 by that much, so that it ranks by the evidence it holds.
        const float ratio = 4.0f * on_tone[c] / all_tones[c];
        score[c] = 1.0f + (ratio - 1.0f) * std::sqrt(static_cast<float>(inside[c]) / static_cast<float>(pattern.count));
    }
}

int ft4_find_candidates(Ft4Grid* grid, const Ft4Pattern& pattern, int first_row, int last_row, float min_score,
                        int max_candidates, Ft4Candidate* out) {
    if (max_candidates < 1 || last_row < first_row) return 0;
    if (last_row - first_row + 1 > grid->rows) last_row = first_row + grid->rows - 1;
    const int search_columns = grid->columns - top_tone_columns;
    for (int row = first_row; row <= last_row; ++row) {
        float* score = grid->score + static_cast<long>(row - first_row) * grid->columns;
        ft4_pattern_score_row(*grid, pattern, row, score);
    }
    int count = 0;
    for (int row = first_row; row <= last_row; ++row) {
        const float* score = grid->score + static_cast<long>(row - first_row) * grid->columns;
        for (int c = 0; c < search_columns; ++c) {
            if (!(score[c] >= min_score) || !local_maximum(*grid, first_row, last_row, row, c)) continue;
            const Ft4Candidate candidate = {score[c], row, grid->first_column + c, -1};
            count = keep_best(out, count, max_candidates, candidate, ranks_before);
        }
    }
    std::sort_heap(out, out + count, ranks_before);
    return count;
}

}  // namespace bft8
