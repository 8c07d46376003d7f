// Runs the library's decoders on audio of any sample rate and reads their text lines back into
// records, keeping each printed field exactly as the library formatted it.
#pragma once

#include <string>
#include <vector>

#include "audio_file.h"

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

// Decodes one slot. The deep decoder gets the audio at 12000 Hz; the basic decoder at its own rate
// when it can, else at 12000 Hz. False only when resampling fails.
bool decode_audio(const Audio& audio, const DecodeOptions& options, std::vector<DecodeLine>& lines,
                  std::string& error);

// Splits the first `count` lines of a library output buffer.
std::vector<DecodeLine> parse_decode_lines(const char* buffer, int count);

// One JSON object (no line feed) for a decode; file is left out when null.
std::string decode_json(const DecodeLine& d, const char* decoder, const std::string* file);

// A JSON string literal with the characters JSON requires escaped.
std::string json_string(const std::string& text);

}  // namespace bft8_cli
