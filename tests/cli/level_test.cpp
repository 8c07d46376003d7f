// bft8 decode on recordings of one slot at every level: float WAVs written at scales from 1e-6 to
// 1e6 (int16-scale floats among them) and a 16-bit file give the same messages.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Recording {
    std::vector<float> samples;
    int rate = 0;
};

Recording read_wav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Recording r;
    if (!f) return r;
    r.samples.resize(static_cast<size_t>(info.frames));
    sf_readf_float(f, r.samples.data(), info.frames);
    sf_close(f);
    r.rate = info.samplerate;
    return r;
}

// Written as they are: libsndfile scales nothing for float files (it normalises only when the
// samples are converted to an integer format, which the 16-bit file is).
bool write_wav(const fs::path& path, const Recording& r, double scale, int format) {
    SF_INFO info{};
    info.samplerate = r.rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> scaled(r.samples.size());
    for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = static_cast<float>(r.samples[i] * scale);
    sf_writef_float(f, scaled.data(), static_cast<sf_count_t>(scaled.size()));
    return sf_close(f) == 0;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

// A text with every hashed callsign as "<>": whether the tool names one depends on what it heard
// before (it remembers callsigns between runs), not on the level.
std::string without_hash_names(std::string text) {
    for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
        const size_t close = text.find('>', open);
        if (close == std::string::npos) break;
        text.erase(open + 1, close - open - 1);
    }
    return text;
}

// The message texts of bft8 decode's lines (the last tab-separated field).
std::set<std::string> decoded_texts(const fs::path& wav, bool ft4) {
    std::set<std::string> texts;
    std::stringstream lines(run(std::string("'") + BFT8_TOOL + "' decode " + (ft4 ? "--ft4 " : "") + "'" +
                                wav.string() + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        texts.insert(without_hash_names(line.substr(line.rfind('\t') + 1)));
    return texts;
}

TEST(ToolLevel, EveryScaleOfAFileGivesTheSameMessages) {
    char tmpl[] = "/tmp/bft8-level-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    for (bool ft4 : {false, true}) {
        SCOPED_TRACE(ft4 ? "FT4" : "FT8");
        run(std::string("'") + BFT8_TOOL + "' demo --seed 3 " + (ft4 ? "--ft4 " : "") + "--out '" + dir.string() +
            "' >/dev/null 2>&1");
        const Recording demo = read_wav(dir / (std::string("demo-") + (ft4 ? "ft4" : "ft8") + "-seed3.wav"));
        ASSERT_GT(demo.samples.size(), 0u);
        const fs::path reference = dir / "reference.wav";
        ASSERT_TRUE(write_wav(reference, demo, 1.0, SF_FORMAT_FLOAT));
        const std::set<std::string> expected = decoded_texts(reference, ft4);
        ASSERT_GE(expected.size(), 10u);
        for (double scale : {1e-6, 1e-3, 1e3, 32768.0, 1e6}) {
            SCOPED_TRACE(scale);
            const fs::path wav = dir / "scaled.wav";
            ASSERT_TRUE(write_wav(wav, demo, scale, SF_FORMAT_FLOAT));
            EXPECT_EQ(decoded_texts(wav, ft4), expected);
        }
        SCOPED_TRACE("16-bit file");
        const fs::path pcm = dir / "pcm16.wav";
        ASSERT_TRUE(write_wav(pcm, demo, 1.0, SF_FORMAT_PCM_16));
        EXPECT_EQ(decoded_texts(pcm, ft4), expected);
    }
    fs::remove_all(dir);
}

}  // namespace
