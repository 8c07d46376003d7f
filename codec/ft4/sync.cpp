#include "sync.h"

#include <cmath>

#include "frame/tones.h"

namespace bft8 {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr int start_radius = 6;
constexpr float offset_step = 0.05f;
constexpr int residual_steps = 50;  // residual offsets l x 0.002 for l = -50..50
constexpr float residual_step = 0.002f;
constexpr int centre_symbol = 52;

struct Phasor {
    float c[ft4_baseband_symbol];
    float s[ft4_baseband_symbol];
};

// e^{-j 2 pi (tone + offset) k / 16} for the 16 samples of a symbol.
void phasor_fill(int tone, float offset, Phasor* p) {
    const double step = -two_pi * (tone + static_cast<double>(offset)) / ft4_baseband_symbol;
    for (int k = 0; k < ft4_baseband_symbol; ++k) {
        p->c[k] = static_cast<float>(std::cos(step * k));
        p->s[k] = static_cast<float>(std::sin(step * k));
    }
}

bool inside(long long first) { return first >= 0 && first + ft4_baseband_symbol <= ft4_baseband_size; }

kiss_fft_cpx correlate(const kiss_fft_cpx* x, const Phasor& p) {
    float re = 0.0f;
    float im = 0.0f;
    for (int k = 0; k < ft4_baseband_symbol; ++k) {
        re += x[k].r * p.c[k] - x[k].i * p.s[k];
        im += x[k].r * p.s[k] + x[k].i * p.c[k];
    }
    return kiss_fft_cpx{re, im};
}

kiss_fft_cpx rotate(kiss_fft_cpx z, double angle) {
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    return kiss_fft_cpx{c * z.r - s * z.i, s * z.r + c * z.i};
}

kiss_fft_cpx times(kiss_fft_cpx a, kiss_fft_cpx b) {
    return kiss_fft_cpx{a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}

// The angle that turns symbol s back by offset: the whole turns drop out first.
double turn_back(float offset, int s) {
    const double turns = static_cast<double>(offset) * s;
    return -two_pi * (turns - std::floor(turns));
}

float power_of(kiss_fft_cpx z) { return z.r * z.r + z.i * z.i; }

int sync_tone(int s) {
    for (int b = 0; b < 4; ++b)
        if (s >= ft4_sync_starts[b] && s < ft4_sync_starts[b] + 4)
            return ft4_sync_blocks[4 * b + s - ft4_sync_starts[b]];
    return -1;
}

int strongest(const kiss_fft_cpx tones[ft4_tones]) {
    int best = 0;
    for (int t = 1; t < ft4_tones; ++t)
        if (power_of(tones[t]) > power_of(tones[best])) best = t;
    return best;
}

// Sum of z_s e^{-j 2 pi residual (s - centre)} over the present symbols; the turn advances by one
// complex product per symbol, in double.
kiss_fft_cpx residual_sum(const kiss_fft_cpx picked[ft4_frame_symbols], const bool present[ft4_frame_symbols],
                          float residual) {
    const double step = -two_pi * residual;
    const double step_c = std::cos(step);
    const double step_s = std::sin(step);
    double turn_c = std::cos(-step * centre_symbol);
    double turn_s = std::sin(-step * centre_symbol);
    double re = 0.0;
    double im = 0.0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        if (present[s]) {
            re += turn_c * picked[s].r - turn_s * picked[s].i;
            im += turn_s * picked[s].r + turn_c * picked[s].i;
        }
        const double c = turn_c * step_c - turn_s * step_s;
        turn_s = turn_s * step_c + turn_c * step_s;
        turn_c = c;
    }
    return kiss_fft_cpx{static_cast<float>(re), static_cast<float>(im)};
}

struct ResidualPeak {
    float residual;
    kiss_fft_cpx sum;
};

ResidualPeak residual_peak(const kiss_fft_cpx picked[ft4_frame_symbols], const bool present[ft4_frame_symbols]) {
    ResidualPeak best = {0.0f, kiss_fft_cpx{0.0f, 0.0f}};
    float best_power = -1.0f;
    auto consider = [&](int l) {
        const float residual = static_cast<float>(l) * residual_step;
        const kiss_fft_cpx sum = residual_sum(picked, present, residual);
        if (power_of(sum) > best_power) {
            best_power = power_of(sum);
            best = ResidualPeak{residual, sum};
        }
    };
    // Every second step first (the peak is about five steps wide), then the two beside the best.
    for (int l = -residual_steps; l <= residual_steps; l += 2) consider(l);
    const int coarse = static_cast<int>(std::lround(best.residual / residual_step));
    if (coarse > -residual_steps) consider(coarse - 1);
    if (coarse < residual_steps) consider(coarse + 1);
    return best;
}

// The residual peak of the known tone of every ramp and known symbol and the strongest tone of every
// other symbol.
ResidualPeak decided_peak(const Ft4Known& known, const Ft4Symbols& symbols) {
    kiss_fft_cpx picked[ft4_frame_symbols];
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        const int tone = s == 0 || s == ft4_frame_symbols - 1 ? 0 : known.tone[s];
        picked[s] = symbols.tones[s][tone >= 0 ? tone : strongest(symbols.tones[s])];
    }
    return residual_peak(picked, symbols.present);
}

constexpr int max_block = 4;  // known symbols summed coherently in the fine search

constexpr int refine_starts = 2;

// The tone correlators of one offset and the turn back of every symbol's carrier.
struct SymbolTables {
    Phasor phasors[ft4_tones];
    kiss_fft_cpx back[ft4_frame_symbols];
};

void symbol_tables(float offset, SymbolTables* tables) {
    for (int t = 0; t < ft4_tones; ++t) phasor_fill(t, offset, &tables->phasors[t]);
    for (int s = 0; s < ft4_frame_symbols; ++s)
        tables->back[s] = rotate(kiss_fft_cpx{1.0f, 0.0f}, turn_back(offset, s));
}

void symbols_at(const kiss_fft_cpx* baseband, int start, const SymbolTables& tables, Ft4Symbols* symbols) {
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        const long long first = static_cast<long long>(start) + static_cast<long long>(s) * ft4_baseband_symbol;
        symbols->present[s] = inside(first);
        if (!symbols->present[s]) {
            for (kiss_fft_cpx& z : symbols->tones[s]) z = kiss_fft_cpx{0.0f, 0.0f};
            continue;
        }
        for (int t = 0; t < ft4_tones; ++t)
            symbols->tones[s][t] = times(correlate(baseband + first, tables.phasors[t]), tables.back[s]);
    }
}

}  // namespace

void ft4_known_sync(Ft4Known* known) {
    for (int s = 0; s < ft4_frame_symbols; ++s) known->tone[s] = static_cast<int8_t>(sync_tone(s));
}

void ft4_refine_and_align(const kiss_fft_cpx* baseband, const Ft4Known& known, Ft4Sync* sync, Ft4Symbols* symbols) {
    // The residual search of the alignment covers the offsets near the fine one, so only the start
    // is searched here.
    int best_start = sync->start;
    float best_residual = 0.0f;
    float best_power = -1.0f;
    SymbolTables tables;
    symbol_tables(sync->offset, &tables);
    for (int start = sync->start - refine_starts; start <= sync->start + refine_starts; ++start) {
        symbols_at(baseband, start, tables, symbols);
        const ResidualPeak peak = decided_peak(known, *symbols);
        if (power_of(peak.sum) > best_power) {
            best_power = power_of(peak.sum);
            best_start = start;
            best_residual = peak.residual;
        }
    }
    sync->start = best_start;
    sync->offset += best_residual;
    ft4_symbols_compute(baseband, sync->start, sync->offset, symbols);
    ft4_coherent_align(known, symbols, sync);
}

namespace {

// The known symbols in runs of up to max_block consecutive ones: block[j] numbers the run of term j.
struct KnownTerms {
    int symbol[ft4_frame_symbols];
    int block[ft4_frame_symbols];
    int count;
};

void known_terms(const Ft4Known& known, KnownTerms* terms) {
    terms->count = 0;
    int blocks = 0;
    int run = 0;
    for (int s = 1; s < ft4_frame_symbols - 1; ++s) {
        if (known.tone[s] < 0) continue;
        const int n = terms->count;
        if (n > 0 && terms->symbol[n - 1] == s - 1 && run < max_block) {
            ++run;
        } else {
            ++blocks;
            run = 1;
        }
        terms->symbol[n] = s;
        terms->block[n] = blocks - 1;
        terms->count = n + 1;
    }
}

// The correlators of one frequency offset: each tone's, and the turn that takes each known symbol's
// carrier back to symbol 0.
struct OffsetTables {
    float offset;
    Phasor phasors[ft4_tones];
    kiss_fft_cpx turn[ft4_frame_symbols];
};

void offset_tables(const KnownTerms& terms, float offset, OffsetTables* tables) {
    tables->offset = offset;
    for (int t = 0; t < ft4_tones; ++t) phasor_fill(t, offset, &tables->phasors[t]);
    for (int j = 0; j < terms.count; ++j)
        tables->turn[j] = rotate(kiss_fft_cpx{1.0f, 0.0f}, turn_back(offset, terms.symbol[j]));
}

// The power of the known symbols of a frame at start, each run summed coherently.
float known_power(const kiss_fft_cpx* baseband, const Ft4Known& known, const KnownTerms& terms,
                  const OffsetTables& tables, int start) {
    float power = 0.0f;
    float re = 0.0f;
    float im = 0.0f;
    for (int j = 0; j < terms.count; ++j) {
        const long long first =
                static_cast<long long>(start) + static_cast<long long>(terms.symbol[j]) * ft4_baseband_symbol;
        if (inside(first)) {
            const kiss_fft_cpx z = correlate(baseband + first, tables.phasors[known.tone[terms.symbol[j]]]);
            const kiss_fft_cpx u = tables.turn[j];
            re += u.r * z.r - u.i * z.i;
            im += u.i * z.r + u.r * z.i;
        }
        if (j + 1 == terms.count || terms.block[j + 1] != terms.block[j]) {
            power += re * re + im * im;
            re = 0.0f;
            im = 0.0f;
        }
    }
    return power;
}

}  // namespace

Ft4Sync ft4_fine_sync(const kiss_fft_cpx* baseband, int initial, const Ft4Known& known, int offset_steps) {
    KnownTerms terms;
    known_terms(known, &terms);
    Ft4Sync best = {initial, 0.0f, 0.0f, -1.0f, 0.0f};
    int best_step = 0;
    OffsetTables tables;
    auto consider = [&](int l, int start) {
        const float power = known_power(baseband, known, terms, tables, start);
        if (power > best.sync_power) {
            best = Ft4Sync{start, tables.offset, 0.0f, power, 0.0f};
            best_step = l;
        }
    };
    // Every second offset and start first (the peak is wider than two steps either way), then the
    // eight around the best.
    for (int l = -offset_steps; l <= offset_steps; l += 2) {
        offset_tables(terms, static_cast<float>(l) * offset_step, &tables);
        for (int start = initial - start_radius; start <= initial + start_radius; start += 2) consider(l, start);
    }
    const int coarse_step = best_step;
    const int coarse_start = best.start;
    for (int l = coarse_step - 1; l <= coarse_step + 1; ++l) {
        if (l < -offset_steps || l > offset_steps) continue;
        offset_tables(terms, static_cast<float>(l) * offset_step, &tables);
        for (int start = coarse_start - 1; start <= coarse_start + 1; ++start) consider(l, start);
    }
    return best;
}

void ft4_symbols_compute(const kiss_fft_cpx* baseband, int start, float offset, Ft4Symbols* symbols) {
    SymbolTables tables;
    symbol_tables(offset, &tables);
    symbols_at(baseband, start, tables, symbols);
}

void ft4_coherent_align(const Ft4Known& known, Ft4Symbols* symbols, Ft4Sync* sync) {
    const ResidualPeak peak = decided_peak(known, *symbols);
    const double phase = std::atan2(static_cast<double>(peak.sum.i), static_cast<double>(peak.sum.r));
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        const kiss_fft_cpx back =
                rotate(kiss_fft_cpx{1.0f, 0.0f}, -two_pi * peak.residual * (s - centre_symbol) - phase);
        for (int t = 0; t < ft4_tones; ++t) symbols->tones[s][t] = times(symbols->tones[s][t], back);
    }
    sync->offset += peak.residual;
    sync->phase = static_cast<float>(phase);
    double quadrature = 0.0;
    int present = 0;
    for (int s = 0; s < ft4_frame_symbols; ++s) {
        if (!symbols->present[s]) continue;
        for (const kiss_fft_cpx& z : symbols->tones[s]) quadrature += static_cast<double>(z.i) * z.i;
        ++present;
    }
    // The quadrature amplitudes hold only noise once the phase is out: half of each tone's noise power.
    const double noise = 2.0 * quadrature / (4.0 * present);
    sync->coherence = present > 0 && noise > 0.0 ? static_cast<float>(power_of(peak.sum) / (present * noise)) : 0.0f;
}

int ft4_sync_matches(const Ft4Symbols& symbols) {
    int matches = 0;
    for (int s = 1; s < ft4_frame_symbols - 1; ++s) {
        const int known = sync_tone(s);
        if (known >= 0 && symbols.present[s] && strongest(symbols.tones[s]) == known) ++matches;
    }
    return matches;
}

}  // namespace bft8
