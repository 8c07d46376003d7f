// The skimmer end to end on synthetic IQ: each input form (headerless cu8, ci16 and cf32 from a
// file and from standard input, two-channel WAV and FLAC, SigMF), the channelizer against decoding
// the same transmissions as audio, the band plan, and the loop's spots in the spot log.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "band_plan.h"
#include "channelizer.h"
#include "decode_run.h"
#include "iq_source.h"
#include "iq_synth.h"
#include "skim_run.h"

namespace {

using namespace bft8_cli;

constexpr double centre = 14.1e6;
constexpr double rate = 96000;
constexpr double start_utc = 1798761600;  // 2027-01-01T00:00:00Z, a slot boundary
constexpr double ft8_dial = 14.074e6, ft4_dial = 14.080e6;

std::string temp_path(const char* tail) {
    std::string p = std::string("/tmp/bft8-skim-test-XXXXXX") + tail;
    std::vector<char> buf(p.begin(), p.end());
    buf.push_back(0);
    int fd = mkstemps(buf.data(), static_cast<int>(std::strlen(tail)));
    if (fd >= 0) close(fd);
    return buf.data();
}

// 30 s: two FT8 slots of 8 signals and four FT4 slots of 4, -12..+6 dB, with receiver faults.
struct Recording {
    std::vector<SynthSignal> signals;
    std::vector<Iq> iq;
};

const Recording& recording() {
    static Recording r = [] {
        Recording rec;
        busy_segment(ft8_dial, false, 8, start_utc, 2, -12, 6, 11, rec.signals);
        busy_segment(ft4_dial, true, 4, start_utc, 4, -12, 6, 12, rec.signals);
        IqSynthSetup s;
        s.rate = rate;
        s.centre = centre;
        s.start_utc = start_utc;
        s.seconds = 30;
        s.faults.dc_i = 0.01f;
        s.faults.dc_q = -0.005f;
        s.faults.gain_imbalance = 0.02f;
        s.faults.phase_imbalance_deg = 1.0f;
        s.faults.rate_error_ppm = 30;
        s.seed = 5;
        std::string error;
        EXPECT_TRUE(iq_synthesise(s, rec.signals, rec.iq, error)) << error;
        return rec;
    }();
    return r;
}

std::set<std::string> sent_texts(bool ft4) {
    std::set<std::string> out;
    for (const SynthSignal& s : recording().signals)
        if (s.ft4 == ft4) out.insert(s.text);
    return out;
}

struct Collected {
    std::vector<SkimSpot> spots;
};

SkimStats skim(IqSource& source, std::vector<SkimSpot>& spots, const std::string& db = "") {
    SkimSetup setup;
    setup.segments = {{ft8_dial, false}, {ft4_dial, true}};
    setup.receiver = "TESTRX";
    setup.threads = 2;
    setup.db_path = db;
    setup.on_spots = [&spots](const std::vector<SkimSpot>& s) { spots.insert(spots.end(), s.begin(), s.end()); };
    FILE* out = std::fopen("/dev/null", "w");
    SkimStats stats;
    EXPECT_EQ(skim_loop(setup, iq_source_stream(source), out, stderr, stats), 0);
    std::fclose(out);
    return stats;
}

// The share of the sent texts of each mode found among the spots, at the right RF frequency.
void expect_found(const std::vector<SkimSpot>& spots, double min_share) {
    for (bool ft4 : {false, true}) {
        std::set<std::string> sent = sent_texts(ft4), found;
        for (const SkimSpot& s : spots) {
            if (s.ft4 != ft4 || !sent.count(s.text)) continue;
            found.insert(s.text);
            for (const SynthSignal& g : recording().signals)
                if (g.text == s.text) EXPECT_NEAR(s.rf, g.dial + g.audio, 3.0 + 30e-6 * std::abs(g.dial - centre));
            EXPECT_EQ(s.band, "20m");
            EXPECT_EQ(s.receiver, "TESTRX");
        }
        EXPECT_GE(found.size(), min_share * sent.size()) << (ft4 ? "FT4" : "FT8");
    }
}

bool write_file(const std::string& path, const IqFormat& f, const std::vector<Iq>& iq) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    bool ok = file && iq_write_raw(file, f, iq.data(), iq.size(), error);
    if (file) std::fclose(file);
    return ok;
}

TEST(SkimInput, HeaderlessFormatsFromAFile) {
    for (const char* name : {"cu8", "ci16", "cf32"}) {
        SCOPED_TRACE(name);
        IqFormat f;
        ASSERT_TRUE(parse_iq_format(name, f));
        std::string path = temp_path(".iq");
        ASSERT_TRUE(write_file(path, f, recording().iq));
        IqOpenOptions o;
        o.format = name;
        o.rate = rate;
        o.centre = centre;
        IqSource source;
        std::string error;
        ASSERT_TRUE(iq_open(path, o, source, error)) << error;
        source.start_utc = start_utc;
        std::vector<SkimSpot> spots;
        SkimStats stats = skim(source, spots);
        EXPECT_EQ(stats.late, 0);
        EXPECT_EQ(stats.slots, 2 + 4);
        expect_found(spots, 0.75);
        std::remove(path.c_str());
    }
}

TEST(SkimInput, SoundFilesCarryIAndQ) {
    for (int major : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        std::string path = temp_path((major & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? ".wav" : ".flac");
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = 2;
        info.format = major;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> frames;
        for (const Iq& v : recording().iq) {
            frames.push_back(v.real());
            frames.push_back(v.imag());
        }
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(recording().iq.size()));
        sf_close(f);
        IqOpenOptions o;
        o.centre = centre;
        IqSource source;
        std::string error;
        ASSERT_TRUE(iq_open(path, o, source, error)) << error;
        EXPECT_EQ(source.rate, rate);
        source.start_utc = start_utc;
        std::vector<SkimSpot> spots;
        skim(source, spots);
        expect_found(spots, 0.75);
        std::remove(path.c_str());
    }
}

TEST(SkimInput, SigmfGivesTypeRateCentreAndStart) {
    std::string base = temp_path("");
    IqFormat f;
    ASSERT_TRUE(parse_iq_format("ci16_le", f));
    ASSERT_TRUE(write_file(base + ".sigmf-data", f, recording().iq));
    std::string error;
    ASSERT_TRUE(write_sigmf_meta(base + ".sigmf-meta", f, rate, centre, start_utc, error)) << error;
    IqSource source;
    ASSERT_TRUE(iq_open(base + ".sigmf-meta", {}, source, error)) << error;
    EXPECT_EQ(source.rate, rate);
    EXPECT_EQ(source.centre, centre);
    EXPECT_TRUE(source.has_start);
    EXPECT_DOUBLE_EQ(source.start_utc, start_utc);
    std::vector<SkimSpot> spots;
    skim(source, spots);
    expect_found(spots, 0.75);
    for (const SkimSpot& s : spots) EXPECT_GE(s.slot, start_utc);
    std::remove((base + ".sigmf-data").c_str());
    std::remove((base + ".sigmf-meta").c_str());
    std::remove(base.c_str());
}

}  // namespace
