// The waterfall picture: a slot's (or a whole recording's) spectrogram from 100 to 3100 Hz (frequency across, time down) in a
// perceptual colour map, axes in Hz and seconds, and a labelled box over every decoded signal.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

struct WaterfallMark {
    double start_seconds;  // true start of the transmission (first sample of symbol 0), from the first sample drawn
    double frequency;      // Hz of tone 0
    std::string label;
    bool highlight;  // drawn in the second colour (the demo: found by the deep decoder only)
};

struct WaterfallPicture {
    std::string title;
    std::string highlight_legend;  // legend text of the second colour; empty for no legend
    bool ft4 = false;
    double seconds = 0;  // s of audio drawn from the first sample; one slot when shorter
};

// Renders samples (mono, 12000 Hz) to a PNG file ("-": standard output). False with a reason when
// the file cannot be made.
bool render_waterfall(const std::vector<float>& samples_12k, const WaterfallPicture& picture,
                      const std::vector<WaterfallMark>& marks, const std::string& png_path, std::string& error);

// The same picture as PNG bytes in memory, for a long-running program: font caches are kept, and
// calls must not overlap (cairo's font setup is not safe across threads).
bool render_waterfall_png(const std::vector<float>& samples_12k, const WaterfallPicture& picture,
                          const std::vector<WaterfallMark>& marks, std::vector<unsigned char>& png, std::string& error);

}  // namespace bft8_cli
