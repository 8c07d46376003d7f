// HF channel models for the benchmarks and the sensitivity sweep: what happens to one transmission
// between the transmitter and the receiver's audio. A linear frequency drift, and the two-path
// Watterson model of ITU-R F.1487: two independent Rayleigh-fading paths of equal mean power, the
// second delayed, each with a Gaussian Doppler spectrum whose frequency spread (twice its standard
// deviation) the channel names. White noise and 16-bit quantisation are added to the whole slot.
//
// The mean power through a channel equals the power sent, so a signal's SNR is its mean SNR over
// the fading. Deterministic: the same Rng state gives the same samples on every platform.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "slot_synth.h"

namespace bft8_test {

struct ChannelModel {
    const char* name;
    float max_drift_hz;       // a transmission drifts by a uniform draw from -max..+max Hz in total
    float path_delay_s;       // delay of the second path; 0 with doppler_spread_hz 0: one steady path
    float doppler_spread_hz;  // 0 for no fading
};

// "white" (no change), "drift" (up to 1 Hz), "moderate" (1 ms, 0.5 Hz), "disturbed" (2 ms, 1 Hz),
// "moderate-drift" and "disturbed-drift" (the fadings with up to 1 Hz of drift as well).
const std::vector<ChannelModel>& channel_models();
// The model of that name, or nullptr.
const ChannelModel* find_channel_model(const std::string& name);

// What the channel did to one transmission, drawn by draw_channel_state.
struct ChannelState {
    float drift_hz = 0.0f;  // total linear drift over the transmission, centred on the sent frequency
    uint64_t fading_seed = 0;
};
ChannelState draw_channel_state(const ChannelModel& model, Rng& rng);

// `wave` (real audio at sample_rate) as received through the channel: drifted by state.drift_hz
// (the frequency runs linearly from -drift/2 to +drift/2 over the wave) and faded along two paths.
// The result is longer than wave by the path delay in samples.
std::vector<float> apply_channel(const ChannelModel& model, const ChannelState& state, const std::vector<float>& wave,
                                 int sample_rate);

// One transmission of `text` at unit amplitude through the channel, as apply_channel gives it;
// empty when the text cannot be encoded.
std::vector<float> received_transmission(const ChannelModel& model, const ChannelState& state, int sample_rate,
                                         int protocol, const std::string& text, float frequency);

// Adds amplitude x wave to slot, wave's first sample at slot index `start` (may be negative); what
// falls outside the slot is dropped.
void add_wave(std::vector<float>& slot, const std::vector<float>& wave, long start, float amplitude);

// The smallest size of at least n whose only factors are 2, 3 and 5, where KISS FFT is fast.
size_t fft_size(size_t n);
// In-place discrete Fourier transform of data (its size best a 2-3-5 number); the inverse is not
// scaled.
void fourier_transform(std::vector<std::complex<float>>& data, bool inverse);

// Adds white Gaussian noise of standard deviation sigma.
void add_white_noise(std::vector<float>& slot, float sigma, Rng& rng);

// Rounds every sample to a 16-bit step of 1 / lsb_per_unit, clipping at full scale, as a 16-bit
// sound card or file would deliver it (values stay in the same units).
void quantise_16bit(std::vector<float>& slot, float lsb_per_unit);

}  // namespace bft8_test
