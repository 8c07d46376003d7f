// Fine synchronisation of an FT4 candidate on its baseband, and the complex tone amplitudes of its
// 105 symbols with the carrier's rotation taken out.
//
// With FT4's modulation index of 1 every tone completes whole cycles in a symbol, so a steady signal
// keeps one carrier phase through the whole frame once its frequency offset is removed. The fine
// search picks start and offset by the power of the four sync blocks, each summed coherently; the
// frame-coherent step then estimates the residual offset and the phase over all 105 symbols, so that
// the soft values can compare tones by their in-phase amplitude.
#pragma once

#include <cstdint>

#include <kiss_fft.h>

#include "band.h"

namespace bft8 {

constexpr int ft4_frame_symbols = 105;
constexpr int ft4_tones = 4;

struct Ft4Sync {
    int start;         // baseband index of the first sample of symbol 0; may be negative
    float offset;      // tone spacings of tone 0 above the band's centre bin
    float phase;       // carrier phase at the centre symbol, radians
    float sync_power;  // the fine search's measure at the chosen start and offset
    float coherence;   // after alignment: the frame-coherent sum of the decided tones against its
                       // noise: the largest |sum|^2 over the residual offsets over (present symbols x noise
                       // power); about 10 for noise, far more for a signal
};

// The tone amplitudes of every symbol: zero, and present false, for symbols not wholly inside the
// baseband.
struct Ft4Symbols {
    kiss_fft_cpx tones[ft4_frame_symbols][ft4_tones];
    bool present[ft4_frame_symbols];
};

// The tone of every frame symbol known before decoding, -1 where unknown: the sync blocks, and for a
// candidate of an a-priori template also the data symbols its assumed bits fix.
struct Ft4Known {
    int8_t tone[ft4_frame_symbols];
};

// The sync blocks alone.
void ft4_known_sync(Ft4Known* known);

// Searches starts initial - 6 .. initial + 6 and offsets -0.05 x offset_steps .. 0.05 x offset_steps
// tone spacings by the power of the known symbols (the ramps aside), each run of up to four
// consecutive ones summed coherently: every second start and offset, then the eight around the best.
// Every comparison is strict, so among equal measures the first evaluated wins.
constexpr int ft4_fine_offset_steps = 6;
Ft4Sync ft4_fine_sync(const kiss_fft_cpx* baseband, int initial, const Ft4Known& known, int offset_steps);

// Amplitudes of every tone of every symbol for a frame at start and offset, each symbol turned back
// by the 2 pi x offset x s its carrier has turned by at symbol s.
void ft4_symbols_compute(const kiss_fft_cpx* baseband, int start, float offset, Ft4Symbols* symbols);

// Estimates the residual offset (within +-0.1 tone spacings) and the carrier phase from the known
// tones and the strongest tone of every other symbol, then turns every amplitude back by both, so that
// a sent tone's amplitude lies on the positive real axis. Updates sync->offset and sync->phase.
void ft4_coherent_align(const Ft4Known& known, Ft4Symbols* symbols, Ft4Sync* sync);

// Searches starts within +-2 samples of sync, and residual offsets as ft4_coherent_align does, for the
// largest frame-coherent sum of the known tones and the strongest tone of every other symbol, then
// computes and aligns the symbols there (as ft4_symbols_compute and ft4_coherent_align). Updates *sync.
void ft4_refine_and_align(const kiss_fft_cpx* baseband, const Ft4Known& known, Ft4Sync* sync, Ft4Symbols* symbols);

// How many of the 16 sync symbols have their sync tone strongest.
int ft4_sync_matches(const Ft4Symbols& symbols);

}  // namespace bft8
