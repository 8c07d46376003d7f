// The bft8 tool, run as a user runs it: exit codes, printed lines and the files it writes.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Tool : public ::testing::Test {
protected:
    static fs::path dir;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/bft8-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static fs::path file(const std::string& name) { return dir / name; }

    static Result run(const std::vector<std::string>& args) {
        std::string cmd = quoted(BFT8_TOOL);
        for (const auto& a : args) cmd += " " + quoted(a);
        fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        cmd += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
        Result r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
};

fs::path Tool::dir;

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::stringstream ss(s);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    return f;
}

struct RoundTrip {
    int rate;
    bool ft4;
    bool float_samples;
};

std::string name_of(const RoundTrip& c) {
    return std::string(c.ft4 ? "ft4" : "ft8") + "_" + std::to_string(c.rate) + (c.float_samples ? "_float" : "_pcm16");
}

class ToolRoundTrip : public Tool, public ::testing::WithParamInterface<RoundTrip> {};

// One transmission written at the file's rate is found again by the basic decoder (at that rate)
// and, for FT8, by the deep decoder (after conversion to 12000 Hz), at its frequency and time.
TEST_P(ToolRoundTrip, EncodeThenDecode) {
    const RoundTrip c = GetParam();
    const std::string wav = file(name_of(c) + ".wav").string();
    std::vector<std::string> enc = {"encode", "--freq", "1234.5", "--rate", std::to_string(c.rate), "--start", "0.7",
                                    "-o", wav, "CQ", "AA1AA", "FN42"};
    if (c.ft4) enc.insert(enc.begin() + 1, "--ft4");
    if (c.float_samples) enc.insert(enc.begin() + 1, "--float");
    Result e = run(enc);
    ASSERT_EQ(e.status, 0) << e.err;

    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.float_samples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, std::lround((c.ft4 ? 7.5 : 15.0) * c.rate));

    const double symbol = c.ft4 ? 0.048 : 0.16;
    const double sub_bin = (c.ft4 ? 12000.0 / 576 : 6.25) / 2;
    std::vector<std::vector<std::string>> decoders = {{"decode"}};
    if (c.ft4) decoders[0].push_back("--ft4");
    if (!c.ft4) decoders.push_back({"decode", "--deep", "--depth", "2"});
    for (auto args : decoders) {
        bool deep = args.size() > 1 && args[1] == "--deep";
        args.push_back(wav);
        Result d = run(args);
        ASSERT_EQ(d.status, 0) << d.err;
        std::vector<std::string> lines = lines_of(d.out);
        ASSERT_EQ(lines.size(), 1u) << d.out;
        std::vector<std::string> f = fields_of(lines[0]);
        ASSERT_EQ(f.size(), 4u) << lines[0];
        EXPECT_EQ(f[3], "CQ AA1AA FN42");
        // The basic decoder's time is one symbol after the start and lies on a half-symbol grid.
        double time = std::atof(f[1].c_str()), freq = std::atof(f[2].c_str());
        EXPECT_NEAR(time, deep ? 0.7 : 0.7 + symbol, deep ? 0.02 : symbol / 2 + 0.01) << lines[0];
        EXPECT_NEAR(freq, 1234.5, deep ? 0.6 : sub_bin / 2 + 0.6) << lines[0];
        double snr = std::atof(f[0].c_str());
        EXPECT_TRUE(snr >= -28.0 && snr <= 40.0) << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    RatesProtocolsFormats, ToolRoundTrip,
    ::testing::Values(RoundTrip{12000, false, false}, RoundTrip{12000, false, true}, RoundTrip{44100, false, false},
                      RoundTrip{44100, false, true}, RoundTrip{48000, false, false}, RoundTrip{48000, false, true},
                      RoundTrip{12000, true, false}, RoundTrip{12000, true, true}, RoundTrip{44100, true, false},
                      RoundTrip{44100, true, true}, RoundTrip{48000, true, false}, RoundTrip{48000, true, true},
                      RoundTrip{6000, false, false}),
    [](const ::testing::TestParamInfo<RoundTrip>& p) { return name_of(p.param); });

// Several files: each line carries its file name; an unreadable one is named, the rest decoded.
TEST_F(Tool, DecodeSeveralFilesAndJson) {
    const std::string a = file("many-a.wav").string(), b = file("many-b.flac").string();
    ASSERT_EQ(run({"encode", "--freq", "800", "-o", a, "AA1AA W9XYZ R-15"}).status, 0);
    ASSERT_EQ(run({"encode", "--freq", "2000", "-o", b, "TNX 73 GL"}).status, 0);
    const std::string missing = file("missing.wav").string();
    Result r = run({"decode", a, missing, b});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot read '" + missing + "'"), std::string::npos) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(fields_of(lines[0])[0], a);
    EXPECT_EQ(fields_of(lines[0])[4], "AA1AA W9XYZ R-15");
    EXPECT_EQ(fields_of(lines[1])[0], b);
    EXPECT_EQ(fields_of(lines[1])[4], "TNX 73 GL");
    EXPECT_EQ(r.err.find("\r"), std::string::npos) << "no progress line when stderr is no terminal";

    Result j = run({"decode", "--deep", "--my-call", "AA1AA", "--his-call", "W9XYZ", "--json", a});
    ASSERT_EQ(j.status, 0) << j.err;
    lines = lines_of(j.out);
    ASSERT_EQ(lines.size(), 1u) << j.out;
    const std::string& o = lines[0];
    EXPECT_EQ(o.front(), '{');
    EXPECT_EQ(o.back(), '}');
    for (const char* key : {"\"file\":", "\"decoder\":\"deep\"", "\"snr\":", "\"time\":", "\"freq\":",
                            "\"text\":\"AA1AA W9XYZ R-15\"", "\"ap\":"})
        EXPECT_NE(o.find(key), std::string::npos) << key << " in " << o;
}

// Channels are mixed to mono: a signal in the left channel only still decodes.
TEST_F(Tool, StereoFileIsMixedToMono) {
    const std::string mono = file("mono.wav").string(), stereo = file("stereo.wav").string();
    ASSERT_EQ(run({"encode", "--float", "-o", mono, "CQ DX K1ABC FN42"}).status, 0);
    SF_INFO in_info{};
    SNDFILE* in = sf_open(mono.c_str(), SFM_READ, &in_info);
    ASSERT_NE(in, nullptr);
    std::vector<float> samples(static_cast<size_t>(in_info.frames));
    sf_readf_float(in, samples.data(), in_info.frames);
    sf_close(in);
    std::vector<float> both(samples.size() * 2, 0.0f);
    for (size_t i = 0; i < samples.size(); ++i) both[2 * i] = samples[i];
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = 2;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(stereo.c_str(), SFM_WRITE, &out_info);
    ASSERT_NE(out, nullptr);
    sf_writef_float(out, both.data(), in_info.frames);
    sf_close(out);
    Result r = run({"decode", stereo});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(fields_of(lines[0])[3], "CQ DX K1ABC FN42");
}

TEST_F(Tool, CheckNamesTheTypeOrTheReason) {
    struct Case {
        const char* text;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"CQ AA1AA FN42", 0, "standard message"},
        {"AA1AA AB2CD/P FN42", 0, "standard message with /P"},
        {"CQ DX PJ4/AB2CD FN42", 0, "compound-callsign message, received as 'CQ PJ4/AB2CD'"},
        {"TNX 73 GL", 0, "free text"},
        {"HELLO WORLD", 0, "received as '<HELLO> <WORLD>'"},
        {"THIS IS A LONG TEXT", 1, "more than three words and longer than 13 characters"},
        {"HELLO, WORLD", 1, "contains a character free text cannot carry: ','"},
        {"<AA1AA> PJ4/AB2CD 73", 1, "'<AA1AA>' cannot be a callsign"},
        {"ABCDEFGHIJKLMNOP", 1, "one word alone goes only as free text"},
        {"cq aa1aa fn42", 1, "capital letters: 'CQ AA1AA FN42' can be sent"},
    };
    for (const Case& c : cases) {
        Result r = run({"check", c.text});
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.text << " -> " << r.out;
    }
    Result words = run({"check", "CQ", "AA1AA", "FN42"});
    EXPECT_EQ(words.status, 0) << "separate words are joined into one text";
}

TEST_F(Tool, UsageErrorsExitTwoWithReasonAndSynopsis) {
    const std::string wav = file("usage.wav").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"encode", "CQ AA1AA FN42"},
        {"encode", "-o", wav},
        {"encode", "--freq", "abc", "-o", wav, "X"},
        {"encode", "--freq", "5990", "-o", wav, "X"},
        {"encode", "--rate", "12000.5", "-o", wav, "X"},
        {"encode", "--start", "nan", "-o", wav, "X"},
        {"encode", "--float", "-o", file("x.flac").string(), "X"},
        {"encode", "-o", file("x.unknown").string(), "X"},
        {"encode", "--bogus", "-o", wav, "X"},
        {"encode", "-o"},
        {"decode"},
        {"decode", "--ft4", "--deep", wav},
        {"decode", "--depth", "2", wav},
        {"decode", "--deep", "--depth", "4", wav},
        {"decode", "--deep", "--his-call", "W9XYZ", wav},
        {"decode", "--deep", "--my-call", "aa1aa", wav},
        {"check"},
        {"demo", "--seed", "-1"},
        {"demo", "extra"},
        {"waterfall", wav},
        {"waterfall", "-o", file("w.png").string()},
        {"waterfall", "--ft4=1", wav, "-o", file("w.png").string()},
    };
    for (const auto& args : cases) {
        Result r = run(args);
        std::string shown = args.empty() ? "(nothing)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.status, 2) << shown << ": " << r.err;
        EXPECT_EQ(r.err.rfind("bft8", 0), 0u) << shown << ": " << r.err;
        EXPECT_NE(r.err.find("usage: bft8"), std::string::npos) << shown << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
    }
    EXPECT_FALSE(fs::exists(wav)) << "no file is written on a usage error";
}

TEST_F(Tool, HelpOnEveryCommand) {
    for (const char* cmd : {"encode", "decode", "check", "demo", "waterfall"}) {
        for (const char* flag : {"--help", "-h"}) {
            Result r = run({cmd, flag});
            EXPECT_EQ(r.status, 0) << cmd;
            EXPECT_EQ(r.out.rfind(std::string("usage: bft8 ") + cmd, 0), 0u) << r.out;
        }
    }
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("waterfall"), std::string::npos);
}

TEST_F(Tool, UnreadableAndUnwritableFilesExitThree) {
    const fs::path text = file("not-audio.wav");
    std::ofstream(text) << "this is not a sound file\n";
    const std::string nowhere = (dir / "no-such-folder" / "x").string();
    struct Case {
        std::vector<std::string> args;
        std::string names;
    };
    const std::vector<Case> cases = {
        {{"decode", file("absent.wav").string()}, file("absent.wav").string()},
        {{"decode", text.string()}, text.string()},
        {{"decode", "--deep", text.string()}, text.string()},
        {{"waterfall", text.string(), "-o", file("w.png").string()}, text.string()},
        {{"encode", "-o", nowhere + ".wav", "CQ AA1AA FN42"}, nowhere + ".wav"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 3) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("'" + c.names + "'"), std::string::npos) << r.err;
    }
    Result refused = run({"encode", "-o", file("refused.wav").string(), "cq aa1aa fn42"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot send"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(file("refused.wav")));
}

TEST_F(Tool, WaterfallWritesAPngWithTheDecodes) {
    const std::string wav = file("fall.wav").string(), png = file("fall.png").string();
    ASSERT_EQ(run({"encode", "--rate", "48000", "-o", wav, "CQ AA1AA FN42"}).status, 0);
    Result r = run({"waterfall", wav, "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 decodes drawn"), std::string::npos) << r.out;
    std::string bytes = slurp(png);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

struct DemoRow {
    double snr;
    bool decoded;  // by at least one decoder
};

// The rows of the demo's table: "text  SNR start freq | basic cell | deep cell", a cell being "-"
// fields when that decoder missed the message.
std::vector<DemoRow> demo_rows(const std::string& out) {
    std::vector<DemoRow> rows;
    for (const auto& line : lines_of(out)) {
        size_t bar = line.find(" | ");
        if (bar == std::string::npos || line.compare(0, 4, "sent") == 0 || line[0] == ' ') continue;
        std::string head = line.substr(0, bar);
        std::vector<std::string> words;
        std::stringstream ss(head);
        for (std::string w; ss >> w;) words.push_back(w);
        if (words.size() < 4) continue;
        DemoRow row{std::atof(words[words.size() - 3].c_str()), false};
        for (size_t at = bar; at != std::string::npos; at = line.find(" | ", at + 3)) {
            std::stringstream cell(line.substr(at + 3));
            std::string first;
            cell >> first;
            row.decoded = row.decoded || first != "-";
        }
        rows.push_back(row);
    }
    return rows;
}

// The README's main job: in the FT8 slot every message sent at -15 dB or above is decoded by one
// decoder or both. FT4 has the basic decoder alone, whose threshold lies near -14 dB, so there the
// bar is -10 dB.
TEST_F(Tool, DemoDecodesEveryMessageAboveTheThreshold) {
    for (bool ft4 : {false, true}) {
        const fs::path out = dir / (ft4 ? "demo-ft4" : "demo-ft8");
        std::vector<std::string> args = {"demo", "--seed", "7", "--out", out.string()};
        if (ft4) args.insert(args.begin() + 1, "--ft4");
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<DemoRow> rows = demo_rows(r.out);
        EXPECT_EQ(rows.size(), 20u) << r.out;
        const double bar = ft4 ? -10.0 : -15.0;
        for (const auto& row : rows)
            if (row.snr >= bar) EXPECT_TRUE(row.decoded) << "sent at " << row.snr << " dB\n" << r.out;
        if (!ft4) EXPECT_NE(r.out.find("at -15 dB or above: 16 of 16 decoded, 0 missed"), std::string::npos) << r.out;
        const std::string stem = std::string("demo-") + (ft4 ? "ft4" : "ft8") + "-seed7";
        EXPECT_TRUE(fs::exists(out / (stem + ".wav"))) << r.out;
        EXPECT_TRUE(fs::exists(out / (stem + ".png"))) << r.out;
        EXPECT_NE(r.out.find((out / (stem + ".png")).string()), std::string::npos) << "says where the files went";
    }
}

}  // namespace
