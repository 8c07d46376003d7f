// The skimmer's channelizer: turns one wideband IQ stream into the audio of many segments at once,
// each as an upper-sideband receiver tuned to the segment's dial would give it (the dial at 0 Hz,
// 12000 Hz, real), by fast convolution on one shared transform. Every block of input goes through
// one large forward FFT; each segment then takes the few hundred bins around its passband, weighs
// them by the filter's response and turns them back with a small inverse FFT at the output rate.
// The large transform is shared, so a segment costs only its small transform and its bins: the
// cost grows gently with the number of segments.
//
// The blocks overlap by the filter's length (overlap-save), and the filter is centred on each
// output sample, so output sample m stands for input sample m * rate / 12000 exactly: the audio
// keeps the input's timing, with no delay to correct.
#pragma once

#include <string>
#include <vector>

#include "iq_fft.h"
#include "iq_source.h"

namespace bft8_cli {

// The segments' audio rate: what the decoders take without conversion.
constexpr int channel_audio_rate = 12000;

// The audio band each segment passes to within a fraction of a dB: the decoders search tone 0 from
// 100 to 3100 Hz and a transmission is at most 83 Hz wide (FT4).
constexpr double channel_pass_low = 150;    // Hz
constexpr double channel_pass_high = 3350;  // Hz

struct ChannelizerSetup {
    double rate = 0;            // Hz of the IQ input
    double centre = 0;          // Hz the IQ input is centred on
    std::vector<double> dials;  // Hz, one per segment
    FftBackend backend = FftBackend::fftw;
};

struct ChannelizerSegment {
    double dial = 0;
    int bin = 0;         // the large transform's bin nearest the passband's centre (may be negative)
    double turn_hz = 0;  // what is left to shift at the output rate
    double phase = 0;    // of that shift at the next output sample, in turns
};

struct Channelizer {
    double rate = 0;
    int n = 0;                    // points of the large transform
    int k = 0;                    // points of each segment's small transform
    int pad_out = 0;              // output samples dropped at each end of a block (the filter's half length)
    int keep_out = 0;             // output samples kept from each block
    long long hop = 0;            // input samples per block
    long long pad_in = 0;         // input samples of the filter's half length
    std::vector<float> response;  // k weights, small transform index order
    std::vector<ChannelizerSegment> segments;
    FftPlan forward;
    FftPlan inverse;
    std::vector<Iq> history;    // input not yet transformed, from the next block's start
    long long block_start = 0;  // input index of the next block's first sample, modulo n
};

// Plans the transforms and the filter for the setup. False with a reason: a rate whose ratio to
// 12000 Hz needs transforms of impractical size, or a segment whose band does not lie inside the
// input's band.
bool channelizer_create(Channelizer& c, const ChannelizerSetup& setup, std::string& error);

// Adds count input samples and appends each segment's new audio to audio[segment] (resized to the
// number of segments). Audio comes in whole blocks, a few tens of milliseconds behind the input.
void channelizer_push(Channelizer& c, const Iq* samples, long count, std::vector<std::vector<float>>& audio);

// Pushes zeros until the audio of every input sample so far has come out (the end of a recording).
void channelizer_flush(Channelizer& c, std::vector<std::vector<float>>& audio);

}  // namespace bft8_cli
