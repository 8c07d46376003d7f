// Runs the library's decoders on audio of any sample rate and reads their text lines back into
// records, keeping each printed field exactly as the library formatted it.
#pragma once

#include <string>
#include <vector>

#include "audio_source.h"

namespace bft8_cli {

struct DecodeOptions {
    bool ft4 = false;
    bool deep = false;  // bft8_decode2 (FT8 only) instead of bft8_decode
    int depth = 3;
    std::string my_call;
    std::string his_call;
};

struct DecodeLine {
    std::string line;  // the library's line without its line feed
    std::string snr_field, time_field, freq_field, text;
    double snr = 0, time = 0, freq = 0;
    int ap = 0;  // 0 decoded from the signal alone, 1..3 the deep decoder's a-priori markers
};

// Lowest sample rate the basic decoder analyses 100..3100 Hz at; lower rates are resampled first.
int basic_decoder_min_rate(bool ft4);

// The rate to give decode_samples audio of file_rate at, so that it needs no conversion: 12000 Hz
// for the deep decoder, the file's own rate for the basic decoder where it takes it.
int decode_rate(const DecodeOptions& options, int file_rate);

// Decodes one slot. The deep decoder gets the audio at 12000 Hz; the basic decoder at its own rate
// when it can, else at 12000 Hz. False only when resampling fails.
bool decode_samples(const std::vector<float>& samples, int rate, const DecodeOptions& options,
                    std::vector<DecodeLine>& lines, std::string& error);
bool decode_audio(const Audio& audio, const DecodeOptions& options, std::vector<DecodeLine>& lines,
                  std::string& error);

// Splits the first `count` lines of a library output buffer.
std::vector<DecodeLine> parse_decode_lines(const char* buffer, int count);

}  // namespace bft8_cli
