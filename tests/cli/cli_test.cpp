// The bft8 tool, run as a user runs it: exit codes, printed lines and the files it writes.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"

namespace {

namespace fs = std::filesystem;

// What one finished run of the tool leaves for the assertions: its exit code and its whole stdout
// and stderr, read back from files after the process has ended.
struct Result {
    // Exit codes run from 0 to 255, so -1 cannot match any code a test expects; run() also stores
    // it when the shell ended in another way than by exiting.
    int status = -1;
    std::string out, err;
};

// Makes one shell word of any text by wrapping it in single quotes, where the shell expands
// nothing. A quote inside has to close the word, add an escaped quote and open it again: it's
// becomes 'it'\''s'. An empty text gives '', which still reaches the tool as an argument.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns the whole file byte for byte; binary mode matters because PNG and manual page bytes are
// compared. A file that cannot be opened gives an empty string rather than an error, so callers
// that need the file to exist must check that themselves.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture that runs the built tool through the shell inside one temporary folder per test suite.
// The tests of a suite share that folder, so each test gives its files a name prefix of its own;
// stdout.txt and stderr.txt are overwritten by the next run, which is why run() copies them into
// its Result at once.
class Tool : public ::testing::Test {
protected:
    static fs::path dir;

    // Runs once before the first test of a suite. The folder path is static because the tests are
    // separate objects; the parameterised suite derived from this one calls it again and gets a
    // new folder in the same variable.
    static void SetUpTestSuite() {
        // A writable array, not a pointer to a literal, since mkdtemp replaces the six X
        // characters in place; the finished path is then read from the same array.
        char tmpl[] = "/tmp/bft8-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Open to other users, so that a file without read permission can be tried as one.
        chmod(tmpl, 0755);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Only builds the path and creates nothing, so it also serves for names that must not exist.
    static fs::path file(const std::string& name) { return dir / name; }

    // Runs the tool with stdin from the named file (or /dev/null); prefix goes before it in the shell
    // (a resource limit, a change of user).
    static Result run(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null",
                      const std::string& prefix = "") {
        // The prefix goes in unquoted because it is shell syntax, so it must bring its own
        // separator: a trailing space before a command word, "; " after a limit, or "& " after a
        // background writer. The tool path and the arguments are quoted one by one.
        std::string cmd = prefix + quoted(BFT8_TOOL);
        for (const auto& a : args) cmd += " " + quoted(a);
        fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        // The redirections stand at the end and so belong to the tool alone; a background writer
        // in the prefix keeps its own. The shell opens these files itself, before a prefix such as
        // setpriv changes the user, so that user needs no write permission in the folder.
        cmd += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " <" + quoted(stdin_path);
        Result r;
        // Blocks until the shell has finished, so both output files are complete when they are
        // read below.
        int raw = std::system(cmd.c_str());
        // system() returns a wait status, not an exit code: an exit with 3 arrives as a packed
        // value that WEXITSTATUS unpacks. Reading it without the WIFEXITED test could turn a crash
        // into an ordinary code.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
};

fs::path Tool::dir;

// Splits at newlines and drops them. A final newline adds no empty line, so "a\nb\n" gives two
// lines and an empty output gives none, which lets tests compare size() with the number of
// decodes. A carriage return stays in its line.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::stringstream ss(s);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// Splits one decode line at its tabs. For a single file the fields are slot, SNR, start time,
// frequency and text, numbered 0 to 4; with several files the file name comes first and moves each
// of them up by one, so the text is field 5. Spaces within the text do not split it.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    return f;
}

// One parameter set for the round trip: the file's sample rate in Hz, the protocol (FT8 unless ft4
// is set) and the sample format (16-bit PCM unless float_samples is set).
struct RoundTrip {
    int rate;
    bool ft4;
    bool float_samples;
};

// Serves both as the WAV file's name and as the GoogleTest parameter name, so it must be unique
// per case and hold only letters, digits and underscores. {12000, true, true} gives
// ft4_12000_float.
std::string name_of(const RoundTrip& c) {
    return std::string(c.ft4 ? "ft4" : "ft8") + "_" + std::to_string(c.rate) + (c.float_samples ? "_float" : "_pcm16");
}

// Adds a RoundTrip parameter to the fixture and nothing else; run() and file() come from Tool.
class ToolRoundTrip : public Tool, public ::testing::WithParamInterface<RoundTrip> {};

// One transmission written at the file's rate is found again by every decoder choice: the default
// (the strongest for the protocol), the basic decoder and the deep one (bft8x converting to its
// 12000 Hz), each reporting the transmission's start and its frequency, and naming itself in JSON.
TEST_P(ToolRoundTrip, EncodeThenDecode) {
    // The text below is passed as three separate words, so this also covers the joining of words
    // into one message by encode.
    const RoundTrip c = GetParam();
    const std::string wav = file(name_of(c) + ".wav").string();
    std::vector<std::string> enc = {"encode",  "--freq", "1234.5", "--rate", std::to_string(c.rate),
                                    "--start", "0.7",    "-o",     wav,      "CQ",
                                    "AA1AA",   "FN42"};
    // Options are inserted at position 1, right after the command word; putting them at the end
    // would place them behind the message text. With both set the command reads encode --float
    // --ft4 --freq and so on.
    if (c.ft4) enc.insert(enc.begin() + 1, "--ft4");
    if (c.float_samples) enc.insert(enc.begin() + 1, "--float");
    Result e = run(enc);
    ASSERT_EQ(e.status, 0) << e.err;

    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading,
    // other than for raw data; sf_open then fills in what it found.
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.samplerate, c.rate);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.float_samples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    // The file spans a whole slot, not just the transmission: 15 s at 12000 Hz is 180000 frames,
    // and 7.5 s at 44100 Hz is 330750. Other tests join such files end to end and rely on this
    // length.
    EXPECT_EQ(info.frames, std::lround((c.ft4 ? 7.5 : 15.0) * c.rate));

    // One way of choosing a decoder on the command line, with the name its JSON lines must carry.
    struct Choice {
        std::vector<std::string> args;
        const char* finder;  // the decoder JSON names
    };
    // The first entry passes no option at all and must report "deep", which pins down the default
    // decoder.
    const std::vector<Choice> choices = {{{}, "deep"}, {{"--basic"}, "basic"}, {{"--deep", "--depth", "2"}, "deep"}};
    for (const Choice& choice : choices) {
        std::vector<std::string> args = {"decode"};
        if (c.ft4) args.push_back("--ft4");
        args.insert(args.end(), choice.args.begin(), choice.args.end());
        // The path is kept as the last argument, because the JSON run further down inserts its
        // flag just before the end.
        args.push_back(wav);
        const std::string shown = choice.args.empty() ? "default decoder" : choice.args[0];
        Result d = run(args);
        ASSERT_EQ(d.status, 0) << shown << ": " << d.err;
        std::vector<std::string> lines = lines_of(d.out);
        // Exactly one line: a second decode of the same signal or a false one fails here as much
        // as a miss does.
        ASSERT_EQ(lines.size(), 1u) << shown << ": " << d.out;
        std::vector<std::string> f = fields_of(lines[0]);
        ASSERT_EQ(f.size(), 5u) << lines[0];
        EXPECT_EQ(f[0], "0.0") << "the slot starting at the file's first sample";
        EXPECT_EQ(f[4], "CQ AA1AA FN42");
        // Both decoders give the start of the transmission; the basic one on a half-symbol grid.
        const bool basic = std::string(choice.finder) == "basic";
        // Symbol length in seconds. The basic decoder may be off by half a symbol plus 0.01 s,
        // which is 0.09 s for FT8 and 0.034 s for FT4; the deep one must come within 0.02 s for
        // both.
        const double symbol = c.ft4 ? 0.048 : 0.16;
        double time = std::atof(f[2].c_str()), freq = std::atof(f[3].c_str());
        // Half the tone spacing: 6.25 / 2 = 3.125 Hz for FT8 and 12000 / 576 / 2 = 10.42 Hz for
        // FT4, where 576 samples are one 0.048 s symbol at 12000 Hz. The basic decoder may miss by
        // half of this plus 0.6 Hz, about 2.16 Hz and 5.81 Hz.
        const double sub_bin = (c.ft4 ? 12000.0 / 576 : 6.25) / 2;
        EXPECT_NEAR(time, 0.7, basic ? symbol / 2 + 0.01 : 0.02) << shown << ": " << lines[0];
        EXPECT_NEAR(freq, 1234.5, basic ? sub_bin / 2 + 0.6 : 0.6) << shown << ": " << lines[0];
        double snr = std::atof(f[1].c_str());
        // Only a plausible range: the file holds no added noise, so there is no exact figure to
        // compare with.
        EXPECT_TRUE(snr >= -28.0 && snr <= 40.0) << lines[0];

        // end() - 1 is the path, so the flag lands before it and the rest of the command stays as
        // it was in the first run.
        args.insert(args.end() - 1, "--json");
        Result j = run(args);
        ASSERT_EQ(j.status, 0) << j.err;
        // The quotes and the colon are part of the searched piece, so the name must be the value
        // of the decoder key and not some other text in the line.
        EXPECT_NE(j.out.find(std::string("\"decoder\":\"") + choice.finder + "\""), std::string::npos)
                << shown << ": " << j.out;
        EXPECT_NE(j.out.find(std::string("\"protocol\":\"") + (c.ft4 ? "FT4" : "FT8") + "\""), std::string::npos)
                << j.out;
    }
}

// Thirteen cases: three rates times two protocols times two sample formats, plus FT8 at 6000 Hz,
// where the file can hold nothing above 3000 Hz but the signal at 1234.5 Hz still fits.
INSTANTIATE_TEST_SUITE_P(RatesProtocolsFormats, ToolRoundTrip,
                         ::testing::Values(RoundTrip{12000, false, false}, RoundTrip{12000, false, true},
                                           RoundTrip{44100, false, false}, RoundTrip{44100, false, true},
                                           RoundTrip{48000, false, false}, RoundTrip{48000, false, true},
                                           RoundTrip{12000, true, false}, RoundTrip{12000, true, true},
                                           RoundTrip{44100, true, false}, RoundTrip{44100, true, true},
                                           RoundTrip{48000, true, false}, RoundTrip{48000, true, true},
                                           RoundTrip{6000, false, false}),
                         [](const ::testing::TestParamInfo<RoundTrip>& p) { return name_of(p.param); });

// Several files: each line carries its file name; an unreadable one is named, the rest decoded.
TEST_F(Tool, DecodeSeveralFilesAndJson) {
    // The two inputs differ in container as well as in text, so a line printed under the wrong
    // file name would show.
    const std::string a = file("many-a.wav").string(), b = file("many-b.flac").string();
    ASSERT_EQ(run({"encode", "--freq", "800", "-o", a, "AA1AA W9XYZ R-15"}).status, 0);
    ASSERT_EQ(run({"encode", "--freq", "2000", "-o", b, "TNX 73 GL"}).status, 0);
    const std::string missing = file("missing.wav").string();
    Result r = run({"decode", "--basic", a, missing, b});
    // One unreadable input makes the whole run exit with 3, yet the lines of the other two must be
    // there and in command-line order.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot read '" + missing + "'"), std::string::npos) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(fields_of(lines[0])[0], a);
    EXPECT_EQ(fields_of(lines[0])[5], "AA1AA W9XYZ R-15");
    EXPECT_EQ(fields_of(lines[1])[0], b);
    EXPECT_EQ(fields_of(lines[1])[5], "TNX 73 GL");
    // A progress line returns to the line start with a carriage return; here stderr goes to a
    // file, so none may appear.
    EXPECT_EQ(r.err.find("\r"), std::string::npos) << "no progress line when stderr is no terminal";

    // Both callsigns of the message are given, so the deep decoder runs with what it can know in
    // advance and the line must still have the same shape.
    Result j = run({"decode", "--deep", "--my-call", "AA1AA", "--his-call", "W9XYZ", "--json", a});
    ASSERT_EQ(j.status, 0) << j.err;
    lines = lines_of(j.out);
    ASSERT_EQ(lines.size(), 1u) << j.out;
    const std::string& o = lines[0];
    EXPECT_EQ(o.front(), '{');
    EXPECT_EQ(o.back(), '}');
    // The comma after 0.0 is part of the search: the slot must be printed as 0.0 in full and be
    // followed by another key.
    for (const char* key : {"\"file\":", "\"slot\":0.0,", "\"decoder\":\"deep\"",
                            "\"snr\":", "\"time\":", "\"freq\":", "\"text\":\"AA1AA W9XYZ R-15\"", "\"ap\":"})
        EXPECT_NE(o.find(key), std::string::npos) << key << " in " << o;

    // Every line is a JSON object a JSON reader takes, each key with its type, for both protocols.
    const std::string ft4 = file("many-ft4.wav").string();
    ASSERT_EQ(run({"-q", "encode", "--ft4", "--freq", "1000", "-o", ft4, "CQ K1ABC FN42"}).status, 0);
    // The check is exact on both names and types. sorted(o) must equal the listed keys, so an
    // extra key fails as well as a lacking one, and "type is" does not take an int for a float: a
    // slot printed as 0 instead of 0.0 would fail. No utc key is listed because these runs give no
    // start time.
    const std::string check =
            "import json, sys\n"
            "types = {'file': str, 'slot': float, 'decoder': str, 'snr': float, 'time': float, 'freq': float,\n"
            "         'text': str, 'ap': int, 'pass': int, 'protocol': str, 'i3': int, 'n3': int}\n"
            "lines = sys.stdin.read().splitlines()\n"
            "assert lines, 'no lines'\n"
            "for line in lines:\n"
            "    o = json.loads(line)\n"
            "    assert sorted(o) == sorted(types), sorted(o)\n"
            "    for k, t in types.items(): assert type(o[k]) is t, (k, o[k])\n"
            "    assert o['decoder'] in ('basic', 'deep') and o['protocol'] in ('FT8', 'FT4') and o['pass'] >= 1, o\n";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before python3 starts. The same holds for decoded.json below.
    std::ofstream(file("check_json.py")) << check;
    // Two runs are needed because a run decodes one protocol: the FT8 files go together, the FT4
    // file on its own with --ft4.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"decode", "--json", a, b}, {"decode", "--ft4", "--json", ft4}}) {
        Result d = run(args);
        ASSERT_EQ(d.status, 0) << d.err;
        std::ofstream(file("decoded.json")) << d.out;
        const std::string cmd = "/usr/bin/python3 " + quoted(file("check_json.py").string()) + " <" +
                                quoted(file("decoded.json").string());
        // A failed assert or a JSON error ends python3 with a nonzero status; only a normal exit
        // with 0 makes system() return 0.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << d.out;
    }
}

// Channels are mixed to mono: a signal in the left channel only still decodes.
TEST_F(Tool, StereoFileIsMixedToMono) {
    // Written as float so that copying the samples into the second file loses nothing to rounding.
    const std::string mono = file("mono.wav").string(), stereo = file("stereo.wav").string();
    ASSERT_EQ(run({"encode", "--float", "-o", mono, "CQ DX K1ABC FN42"}).status, 0);
    SF_INFO in_info{};
    SNDFILE* in = sf_open(mono.c_str(), SFM_READ, &in_info);
    ASSERT_NE(in, nullptr);
    // One float per frame is enough only because encode writes a single channel; sf_readf_float
    // counts frames and would fill channels times as many values.
    std::vector<float> samples(static_cast<size_t>(in_info.frames));
    sf_readf_float(in, samples.data(), in_info.frames);
    sf_close(in);
    // Stereo samples are interleaved, left first. Twice the length is set to zero and only the
    // even places are filled, so the right channel stays silent.
    std::vector<float> both(samples.size() * 2, 0.0f);
    for (size_t i = 0; i < samples.size(); ++i) both[2 * i] = samples[i];
    // For writing, libsndfile needs the rate, the channel count and the format set beforehand; the
    // frame count follows from what is written.
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = 2;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(stereo.c_str(), SFM_WRITE, &out_info);
    ASSERT_NE(out, nullptr);
    sf_writef_float(out, both.data(), in_info.frames);
    // Closing completes the header and flushes the data, so it has to come before the tool reads
    // the file.
    sf_close(out);
    Result r = run({"decode", "--basic", stereo});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(fields_of(lines[0])[4], "CQ DX K1ABC FN42");
}

// check answers on stdout in both directions: exit 0 with the kind of message, or exit 1 with the
// reason it cannot be sent. A text that would be received in another form, such as HELLO WORLD,
// still exits with 0 and shows that form.
TEST_F(Tool, CheckNamesTheTypeOrTheReason) {
    struct Case {
        const char* text;
        int status;
        const char* says;
    };
    // The refusals each hit a different rule: too many words for a short message and too long for
    // free text, a character free text lacks, a word that is no callsign, a single long word, and
    // lower case, where the reply offers the corrected text.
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

// A usage error exits with 2, starts stderr with the program's name, adds the synopsis and leaves
// stdout empty. Keeping it apart from 1 (text refused) and 3 (file trouble) lets scripts tell the
// cases apart.
TEST_F(Tool, UsageErrorsExitTwoWithReasonAndSynopsis) {
    // Never created here. Many rows name it as output, so its absence at the end shows that the
    // arguments are checked before any file is opened for writing.
    const std::string wav = file("usage.wav").string();
    // The numeric rows include values that parse but do not fit. FT8 at 5990 Hz would reach 5990 +
    // 7 x 6.25 = 6033.75 Hz, past half of the default 12000 Hz rate. 3e306 minutes times 60 is
    // 1.8e308 seconds, just beyond the largest double.
    const std::vector<std::vector<std::string>> cases = {
            {},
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
            {"decode", "--basic", "--deep", wav},
            {"decode", "--depth", "4", wav},
            {"decode", "--deep", "--his-call", "W9XYZ", wav},
            {"decode", "--my-call", "AA1AA", "--his-call", "W9XYZ", "--contact", "sent-73", wav},
            {"decode", "--my-call", "AA1AA", "--contact", "sent-rr73", wav},
            {"check"},
            {"demo", "--seed", "-1"},
            {"demo", "extra"},
            {"listen", "--depth", "4"},
            {"listen", "--basic", "--deep"},
            {"listen", "--his-call", "W9XYZ"},
            {"listen", "--my-call", "AA1AA", "--contact", "sent-grid"},
            {"listen", "--my-call", "AA1AA", "--his-call", "W9XYZ", "--contact", "done"},
            {"listen", "--dial", "14MHz"},
            {"listen", "--dial", "1e308M"},
            {"listen", "--clock-offset", "1e6"},
            {"listen", "extra"},
            {"transmit"},
            {"transmit", "--freq", "5000", "CQ AA1AA FN42"},
            {"devices", "extra"},
            {"spots", "--since", "yesterday"},
            {"spots", "--since", "3e306m"},
            {"spots", "--limit", "0"},
            {"waterfall", wav},
            {"waterfall", "-o", file("w.png").string()},
            {"waterfall", "--ft4=1", wav, "-o", file("w.png").string()},
    };
    for (const auto& args : cases) {
        Result r = run(args);
        // A label for failure messages made from the first two words; the empty command line gets
        // one of its own because args[0] does not exist there.
        std::string shown = args.empty() ? "(nothing)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.status, 2) << shown << ": " << r.err;
        // rfind with start 0 can match only at the very beginning, so this is a starts-with test
        // that does not scan the rest.
        EXPECT_EQ(r.err.rfind("bft8", 0), 0u) << shown << ": " << r.err;
        EXPECT_NE(r.err.find("usage: bft8"), std::string::npos) << shown << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << shown;
    }
    EXPECT_FALSE(fs::exists(wav)) << "no file is written on a usage error";
}

// Asking for help is a success, unlike a usage error: exit 0, and the text goes to stdout. Each
// command must begin with its own synopsis, so help for one command cannot stand in for another.
TEST_F(Tool, HelpOnEveryCommand) {
    for (const char* cmd :
         {"encode", "decode", "check", "demo", "waterfall", "listen", "transmit", "devices", "spots"}) {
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

// Exit 3 stands for files that cannot be read or written, and the message must quote the path
// concerned. The rows go through decode, waterfall, encode, spots and the log database.
TEST_F(Tool, UnreadableAndUnwritableFilesExitThree) {
    const fs::path text = file("not-audio.wav");
    std::ofstream(text) << "this is not a sound file\n";
    // A path below a folder that does not exist fails for every user, root included, which a test
    // based on write permission would not.
    const std::string nowhere = (dir / "no-such-folder" / "x").string();
    // names is the path the error must show in single quotes; it is kept apart from args because
    // it is not at a fixed place among them.
    struct Case {
        std::vector<std::string> args;
        std::string names;
    };
    // The text file has a .wav name but no audio in it, so a reader that went by the extension
    // would not notice. The same file also serves as a database that is none.
    const std::vector<Case> cases = {
            {{"decode", file("absent.wav").string()}, file("absent.wav").string()},
            {{"decode", text.string()}, text.string()},
            {{"decode", "--deep", text.string()}, text.string()},
            {{"waterfall", text.string(), "-o", file("w.png").string()}, text.string()},
            {{"encode", "-o", nowhere + ".wav", "CQ AA1AA FN42"}, nowhere + ".wav"},
            {{"spots", "--db", nowhere + ".db"}, nowhere + ".db"},
            {{"spots", "--db", text.string()}, text.string()},
            {{"decode", "--start-time", "2026-12-22T06:00:00Z", "--log", "--db", text.string(), text.string()},
             text.string()},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 3) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("'" + c.names + "'"), std::string::npos) << r.err;
    }
    // A text that cannot be sent is exit 1 and not 3, and the refusal must come before the output
    // is created, so that no empty file stays behind.
    Result refused = run({"encode", "-o", file("refused.wav").string(), "cq aa1aa fn42"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot send"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(file("refused.wav")));
}

// Goes through a 48000 Hz file, so the picture and the decode drawn on it both come from audio at
// another rate than the decoders' 12000 Hz.
TEST_F(Tool, WaterfallWritesAPngWithTheDecodes) {
    const std::string wav = file("fall.wav").string(), png = file("fall.png").string();
    ASSERT_EQ(run({"encode", "--rate", "48000", "-o", wav, "CQ AA1AA FN42"}).status, 0);
    Result r = run({"waterfall", wav, "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 decodes drawn"), std::string::npos) << r.err;
    std::string bytes = slurp(png);
    ASSERT_GT(bytes.size(), 8u);
    // The fixed eight-byte PNG signature. The size check before it keeps a short or empty file
    // from passing as a mere comparison failure without its cause.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// One message of the demo table reduced to what the threshold test needs.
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
        // Keeps only message rows: a line without a column bar is prose, one starting with "sent"
        // is the heading, and an indented one continues something else. line[0] exists here
        // because a bar was found.
        if (bar == std::string::npos || line.compare(0, 4, "sent") == 0 || line[0] == ' ') continue;
        std::string head = line.substr(0, bar);
        std::vector<std::string> words;
        std::stringstream ss(head);
        for (std::string w; ss >> w;) words.push_back(w);
        // A row needs at least one word of text and the three numbers after it; anything shorter
        // would make the index below run off the front.
        if (words.size() < 4) continue;
        // Counts from the end because the text has a varying number of words. For "CQ AA1AA FN42
        // -12 0.5 1200" there are six words, and index 6 - 3 = 3 is -12, the SNR.
        DemoRow row{std::atof(words[words.size() - 3].c_str()), false};
        // Walks from bar to bar. Each bar is three characters wide, so at + 3 is the start of its
        // cell, and searching on from there finds the next bar or ends the loop. A first word of
        // "-" means that decoder missed; one cell with anything else sets decoded for good.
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

// The README's main job: in the FT8 and the FT4 slot every message sent at -15 dB or above is
// decoded by the basic decoder, the strongest one or both.
TEST_F(Tool, DemoDecodesEveryMessageAboveTheThreshold) {
    // Each protocol writes into a folder of its own, and the fixed seed makes the messages and the
    // noise repeat from run to run.
    for (bool ft4 : {false, true}) {
        const fs::path out = dir / (ft4 ? "demo-ft4" : "demo-ft8");
        std::vector<std::string> args = {"demo", "--seed", "7", "--out", out.string()};
        if (ft4) args.insert(args.begin() + 1, "--ft4");
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<DemoRow> rows = demo_rows(r.out);
        // Checked before the loop, since a table that demo_rows could not parse would give no rows
        // and the loop would then pass without testing anything.
        EXPECT_EQ(rows.size(), 20u) << r.out;
        // Rows sent below -15 dB may be missed without failing the test.
        for (const auto& row : rows)
            if (row.snr >= -15.0) EXPECT_TRUE(row.decoded) << "sent at " << row.snr << " dB\n" << r.out;
        // The tool's own summary must agree with the rows: 16 of the 20 messages are at or above
        // the threshold, which leaves 4 weaker ones.
        EXPECT_NE(r.out.find("at -15 dB or above: 16 of 16 decoded, 0 missed"), std::string::npos) << r.out;
        // The file names carry the protocol and the seed, so demos of several seeds can share a
        // folder.
        const std::string stem = std::string("demo-") + (ft4 ? "ft4" : "ft8") + "-seed7";
        EXPECT_TRUE(fs::exists(out / (stem + ".wav"))) << r.out;
        EXPECT_TRUE(fs::exists(out / (stem + ".png"))) << r.out;
        EXPECT_NE(r.out.find((out / (stem + ".png")).string()), std::string::npos) << "says where the files went";
    }
}

// Mono samples of an audio file, and their rate.
std::vector<float> read_samples(const std::string& path, int& rate) {
    // The vector gets one float per frame, so this fits only files with one channel.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // On failure rate keeps the caller's value; callers start it at 0 and assert on the rate or
    // the sample count where it matters.
    if (!f) return {};
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    return samples;
}

// Writes mono float WAV and returns false if the file cannot be opened or closed properly. Float
// samples keep values beyond full scale as they are, which the noise and level tests depend on:
// 16-bit samples would clip them.
bool write_samples(const std::string& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    return sf_close(f) == 0;
}

// A 16-bit mono WAV header declaring rate and data_bytes, followed by body bytes; with sparse_bytes
// the file is extended to that many data bytes without writing them.
void write_wav_header(const fs::path& path, uint32_t rate, uint32_t data_bytes, size_t body_bytes,
                      uint64_t sparse_bytes = 0) {
    // Appends the value lowest byte first, as RIFF files store numbers, whatever the byte order of
    // the machine. 24000 is 0x5dc0 and goes out as c0 5d 00 00.
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u16 = [](std::string& s, uint16_t v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8);
    };
    std::string h = "RIFF";
    // The RIFF size counts everything after its own eight bytes: the 44-byte header less 8 is 36,
    // plus the data. The sum is held at the largest 32-bit value, since a wrapped one would
    // declare a tiny file. 0xffffff00 still fits and gives 0xffffff24.
    u32(h, data_bytes > 0xffffffffu - 36 ? 0xffffffffu : data_bytes + 36);
    h += "WAVEfmt ";
    // The fmt chunk: 16 bytes long, format 1 (PCM), one channel, the rate, bytes per second, 2
    // bytes per frame and 16 bits per sample.
    u32(h, 16);
    u16(h, 1);
    u16(h, 1);
    u32(h, rate);
    // Two bytes per sample and one channel. The largest rate used, 0x7fffffff, doubles to
    // 0xfffffffe and so still fits in 32 bits.
    u32(h, rate * 2u);
    u16(h, 2);
    u16(h, 16);
    h += "data";
    u32(h, data_bytes);
    // body_bytes may be far fewer than data_bytes declares; that mismatch is what some tests want.
    // The temporary stream closes here, before the file is resized.
    std::ofstream(path, std::ios::binary) << h << std::string(body_bytes, '\0');
    // Lengthens the file past its 44-byte header without writing data: the new part reads as zeros
    // and, on file systems with sparse files, takes up hardly any disk space.
    if (sparse_bytes) fs::resize_file(path, 44 + sparse_bytes);
}

// GCC announces the sanitizer with a macro, Clang through __has_feature. The second test is nested
// because a compiler without __has_feature could not parse it within one condition.
bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// A row's expectation of one output stream: a piece it holds, nothing at all, or anything.
const char* const any_output = "\x01";

// One tool run and what it must give, for table-driven tests. The last two fields have defaults,
// so a plain row ends after the stderr piece.
struct Row {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;  // a piece of stdout; "" for none at all; any_output for no check
    std::string err;  // likewise for stderr
    std::string stdin_path = "/dev/null";
    std::string prefix = "";  // shell words before the tool (a writer into a FIFO, a limit)
};

// Compares the exit code and both streams with EXPECT checks, so one bad row reports everything
// about itself and the rows after it still run.
void expect_row(const Row& row, const Result& r) {
    EXPECT_EQ(r.status, row.status) << row.name << "\nstdout: " << r.out << "\nstderr: " << r.err;
    for (const auto& [want, got, stream] :
         {std::tuple{row.out, r.out, "stdout"}, std::tuple{row.err, r.err, "stderr"}}) {
        // Compares the text, not the pointer, as the row holds its own string copy. The marker
        // must therefore stay a string no row would really look for.
        if (want == any_output) continue;
        // An empty expectation is strict: a stray warning on stderr fails a row that asked for
        // nothing. Searching for an empty piece would match any output, so this case needs its own
        // branch.
        if (want.empty())
            EXPECT_TRUE(got.empty()) << row.name << ": nothing expected on " << stream << ", got: " << got;
        else
            EXPECT_NE(got.find(want), std::string::npos)
                    << row.name << ": " << stream << " lacks '" << want << "': " << got;
    }
}

// Runs as another user when the tests run as root, so that missing read permission is real.
std::string as_unprivileged_user() {
    // Root reads files whatever their permission bits say, so a permission test run as root needs
    // another user. The trailing space separates this prefix from the tool's path; for an ordinary
    // user it is empty and the tool runs directly.
    return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

// One row per habit of sox, ffmpeg and libsndfile's tools that bft8 follows.
TEST_F(Tool, FollowsTheConventionsOfAudioTools) {
    // The inputs are made once up front, in the forms the rows read: WAV, FLAC, a 6000 Hz file,
    // raw float and 16-bit samples, a folder, an empty file and a text file.
    const std::string wav = file("conv.wav").string(), flac = file("conv.flac").string();
    ASSERT_EQ(run({"-q", "encode", "-o", wav, "CQ AA1AA FN42"}).status, 0);
    ASSERT_EQ(run({"-q", "encode", "-o", flac, "CQ AA1AA FN42"}).status, 0);
    ASSERT_EQ(run({"-q", "encode", "--rate", "6000", "--freq", "1000", "-o", file("conv-6k.wav").string(),
                   "CQ AA1AA FN42"})
                      .status,
              0);
    int rate = 0;
    // The same audio is stored below without any header, so the rows that read it succeed only if
    // the tool takes rate and sample format from its options.
    std::vector<float> samples = read_samples(wav, rate);
    ASSERT_EQ(rate, 12000);
    std::ofstream(file("conv.f32"), std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
    std::string s16;
    for (float v : samples) {
        // Maps full scale 1.0 to 32767, and rounds instead of cutting towards zero. The two bytes
        // are then written low byte first.
        auto q = static_cast<int16_t>(std::lround(v * 32767.0f));
        s16 += static_cast<char>(q & 0xff);
        s16 += static_cast<char>((q >> 8) & 0xff);
    }
    std::ofstream(file("conv.s16"), std::ios::binary) << s16;
    fs::create_directory(file("conv-dir"));
    // Opening for output and closing at once leaves a file of zero bytes.
    std::ofstream(file("conv-empty.wav")).close();
    std::ofstream(file("conv-text.wav")) << "not a sound\n";
    const std::string missing = file("conv-missing.wav").string(), out = file("conv-out.wav").string();
    const std::string version = std::string("bft8 ") + BFT8X_VERSION_STRING + "\n";
    EXPECT_EQ(std::string(BFT8X_VERSION_STRING), BFT8_PROJECT_VERSION) << "the header and the build share one version";
    const std::string text = "CQ AA1AA FN42";

    // Most successful rows expect an empty stderr, so they also show that no warning comes without
    // cause. When the WAV or PNG itself goes to stdout, the status line must be on stderr, or it
    // would be mixed into the data.
    const std::vector<Row> rows = {
            {"--version prints the shared version on stdout", {"--version"}, 0, version, ""},
            {"-V is --version", {"-V"}, 0, version, ""},
            {"--help documents the exit codes", {"--help"}, 0, "Exit status:\n  0  success", ""},
            {"encode: status line on stderr, stdout empty", {"encode", "-o", out, text}, 0, "", out + ": FT8"},
            {"-q before the command silences the status", {"-q", "encode", "-o", out, text}, 0, "", ""},
            {"--quiet after the command too", {"encode", "--quiet", "-o", out, text}, 0, "", ""},
            {"encode -o - writes the WAV to stdout", {"encode", "-o", "-", text}, 0, "RIFF", "standard output: FT8"},
            {"decode - reads a WAV from stdin", {"decode", "-"}, 0, text, "", wav},
            {"decode - reads a FLAC from stdin", {"decode", "-"}, 0, text, "", flac},
            {"raw float32 from stdin",
             {"decode", "--raw-rate", "12000", "--raw-format", "float32", "-"},
             0,
             text,
             "",
             file("conv.f32").string()},
            {"raw int16 from stdin",
             {"decode", "--raw-rate=12000", "--raw-format=int16", "-"},
             0,
             text,
             "",
             file("conv.s16").string()},
            {"raw input needs both options",
             {"decode", "--raw-rate", "12000", "-"},
             2,
             "",
             "needs both --raw-rate and --raw-format"},
            {"a name libsndfile knows no format for",
             {"encode", "-o", file("c.txt").string(), text},
             2,
             "",
             "knows no format '.txt'"},
            {"FLAC refuses float samples",
             {"encode", "--float", "-o", file("c.flac").string(), text},
             2,
             "",
             "cannot hold float samples"},
            {"Opus refuses 44100 Hz",
             {"encode", "--rate", "44100", "-o", file("c.opus").string(), text},
             2,
             "",
             "cannot be written at 44100 Hz"},
            {"waterfall writes no PNG into a .jpg",
             {"waterfall", wav, "-o", file("w.jpg").string()},
             2,
             "",
             "PNG only"},
            {"waterfall -o - writes the PNG to stdout",
             {"waterfall", wav, "-o", "-"},
             0,
             "\x89PNG",
             "standard output: 1 decodes drawn"},
            {"a directory", {"decode", file("conv-dir").string()}, 3, "", "it is a directory"},
            {"an empty file", {"decode", file("conv-empty.wav").string()}, 3, "", "it is empty"},
            {"a file that is not audio", {"decode", file("conv-text.wav").string()}, 3, "", "not an audio file"},
            {"a missing file", {"decode", missing}, 3, "", "no such file"},
            {"a bad file among good ones: the rest decoded, exit 3",
             {"decode", wav, missing, flac},
             3,
             flac + "\t0.0\t",
             "'" + missing + "': no such file"},
            {"a rate that narrows the band warns",
             {"decode", file("conv-6k.wav").string()},
             0,
             text,
             "holds nothing above 3000 Hz"},
            {"-q silences warnings", {"decode", "-q", file("conv-6k.wav").string()}, 0, text, ""},
            {"-q never silences errors", {"-q", "decode", missing}, 3, "", "no such file"},
            {"encode --freq outside the decoders' band warns",
             {"encode", "--freq", "3070", "-o", out, text},
             0,
             "",
             "receivers will not decode it"},
            {"encode of a blank text warns", {"encode", "-o", out, "  "}, 0, "", "all-zero payload"},
            {"check refuses an empty text, as the library does",
             {"check", ""},
             1,
             "cannot be sent: an empty or blank text packs to the all-zero payload",
             ""},
            {"check refuses a blank text", {"check", "   "}, 1, "cannot be sent: an empty or blank text", ""},
            {"transmit refuses an empty text before waiting for a slot",
             {"transmit", ""},
             1,
             "",
             "cannot be sent: an empty or blank text"},
            {"callsigns may be typed in lower case", {"decode", "--deep", "--my-call", "k1abc", wav}, 0, text, ""},
            {"--his-call without --my-call is reported",
             {"decode", "--his-call", "W9XYZ", wav},
             2,
             "",
             "--his-call needs --my-call"},
            {"a callsign the decoder cannot take is refused",
             {"decode", "--my-call", "AA1AA", "--his-call", "W9-XYZ", wav},
             2,
             "",
             "'W9-XYZ' is not a valid callsign (--his-call)"},
            {"callsigns work with the default decoder",
             {"decode", "--my-call", "AA1AA", "--his-call", "W9XYZ", wav},
             0,
             text,
             ""},
            {"a contact state goes with both callsigns",
             {"decode", "--my-call", "AA1AA", "--his-call", "W9XYZ", "--contact", "sent-roger-report", wav},
             0,
             text,
             ""},
            {"an unknown contact state is named",
             {"decode", "--my-call", "AA1AA", "--his-call", "W9XYZ", "--contact", "done", wav},
             2,
             "",
             "--contact wants none, called-cq"},
            {"callsigns the basic decoder cannot use are named",
             {"decode", "--basic", "--my-call", "AA1AA", wav},
             0,
             text,
             "no effect with --basic"},
    };
    for (const Row& row : rows) expect_row(row, run(row.args, row.stdin_path, row.prefix));
}

// The extension picks the container and codec; each file decodes back to the text sent.
TEST_F(Tool, WritesTheFormatTheNameSays) {
    // A file extension and the libsndfile format that encode must choose for it.
    struct Case {
        const char* extension;
        int format;  // major | subtype
    };
    // The list mixes lossless and lossy codecs, so it also shows that a message survives
    // compression. The upper-case WAV shows that the case of the extension does not matter.
    const Case cases[] = {
            {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
            {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
            {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
            {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},   {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        const std::string path = file(std::string("fmt.") + c.extension).string();
        Result e = run({"encode", "--freq", "900", "-o", path, "K1ABC W9XYZ -12"});
        ASSERT_EQ(e.status, 0) << c.extension << ": " << e.err;
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.extension;
        sf_close(f);
        // The two masks leave out the byte-order bits, which libsndfile keeps in the same number
        // and which are not part of the choice tested here.
        EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format) << c.extension;
        Result d = run({"decode", path});
        EXPECT_EQ(d.status, 0) << c.extension << ": " << d.err;
        // The leading tab ties the match to the start of the text field.
        EXPECT_NE(d.out.find("\tK1ABC W9XYZ -12"), std::string::npos) << c.extension << ": " << d.out;
    }
}

// bft8(1) is made at build time from the help texts, renders with man, and is installed with the tool.
TEST_F(Tool, ManualPageRendersAndInstalls) {
    // -l takes a file instead of a page name, -P cat replaces the pager, which would wait for a
    // key, and a fixed MANWIDTH keeps line breaks from depending on the terminal. stderr is merged
    // in so that a failure shows its reason.
    const std::string render = "MANWIDTH=100 man -l -P cat " + quoted(BFT8_MAN_PAGE) + " 2>&1";
    std::string page;
    FILE* p = popen(render.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    // Reads to the end before pclose: a page larger than the pipe's buffer would otherwise leave
    // man waiting for a reader.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) page.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << page;
    for (const char* piece :
         {"bft8 - encode, decode and check FT8 and FT4 messages", "Exit status:", "bft8 decode", "--start-time UTC",
          "--raw-format F", "bft8 waterfall", BFT8X_VERSION_STRING, "EXAMPLES", "FILES", "ENVIRONMENT", "bft8/config",
          "XDG_CONFIG_HOME", "bft8 transmit --ptt rts --ptt-port /dev/ttyUSB0"})
        EXPECT_NE(page.find(piece), std::string::npos) << piece << " in\n" << page;

    // Installs the finished build under the test's own folder, so nothing on the system changes
    // and the folder's removal cleans up.
    const fs::path prefix = dir / "install";
    const std::string install = quoted(BFT8_CMAKE) + " --install " + quoted(BFT8_BUILD_DIR) + " --prefix " +
                                quoted(prefix.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    EXPECT_TRUE(fs::exists(prefix / "bin" / "bft8"));
    // The installed page must be the built one byte for byte.
    EXPECT_EQ(slurp(prefix / "share" / "man" / "man1" / "bft8.1"), slurp(BFT8_MAN_PAGE));

    // The installed completion loads in bash (with bash-completion's helpers and without) and
    // completes commands, options and option values from the tool's own help.
    const fs::path completion = prefix / "share" / "bash-completion" / "completions" / "bft8";
    ASSERT_TRUE(fs::exists(completion));
    // line is what was typed after "bft8 "; completions are the offers in order, joined by single
    // spaces.
    struct Case {
        std::string line, completions;
    };
    const std::vector<Case> cases = {{"dec", "decode"},
                                     {"-q wat", "waterfall"},
                                     {"decode --start", "--start-time"},
                                     {"transmit --pt", "--ptt --ptt-port"},
                                     {"transmit --ptt r", "rts"},
                                     {"decode --contact sent-r", "sent-report sent-roger-report sent-rr73"},
                                     {"help tra", "transmit"}};
    for (const char* helpers : {"", "source /usr/share/bash-completion/bash_completion 2>/dev/null; "}) {
        for (const Case& c : cases) {
            // Stands in for what bash does on Tab. The typed line is split into COMP_WORDS, its
            // first word replaced by the built tool's path so that this binary answers, and the
            // last word marked as the one to complete. "bft8 decode --start" has three words, so
            // COMP_CWORD is 2. Then _bft8 runs and the offers are printed.
            const std::string script = std::string(helpers) + "source " + quoted(completion.string()) +
                                       " && complete -p bft8 >/dev/null && read -ra COMP_WORDS <<< \"$1\" && "
                                       "COMP_WORDS[0]=" +
                                       quoted(BFT8_TOOL) +
                                       " && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && COMP_LINE=\"${COMP_WORDS[*]}\" "
                                       "&& COMP_POINT=${#COMP_LINE} && _bft8 && echo \"${COMPREPLY[*]}\"";
            // The script holds quoted words already and is quoted once more as a whole for the
            // outer shell. The lone _ fills $0, so the typed line becomes $1.
            const std::string cmd = "bash -c " + quoted(script) + " _ " + quoted("bft8 " + c.line) + " 2>&1";
            std::string got;
            FILE* shell = popen(cmd.c_str(), "r");
            ASSERT_NE(shell, nullptr);
            for (size_t n; (n = fread(buf, 1, sizeof buf, shell)) > 0;) got.append(buf, n);
            EXPECT_EQ(pclose(shell), 0) << c.line << ": " << got;
            // An exact comparison with stderr merged in, so any message printed while the
            // completion loads fails too.
            EXPECT_EQ(got, c.completions + "\n") << helpers << c.line;
        }
    }
}

// Files made to break a reader: each is refused with its reason or read within bounded memory
// (at most what one slot needs; the memory limit of 3 GB holds where the build has no sanitizer,
// whose shadow memory needs more address space).
TEST_F(Tool, HostileFilesAreRefusedOrReadWithinBounds) {
    const std::string text = "CQ AA1AA FN42";
    const fs::path huge_rate = file("hostile-huge-rate.wav"), huge_size = file("hostile-huge-size.wav");
    const fs::path sparse = file("hostile-sparse.wav"), fast = file("hostile-400k.wav");
    // 2000000000 data bytes are 1000000000 samples, yet at this rate they last only about 0.47 s:
    // a limit counted in seconds would let all of them into memory.
    write_wav_header(huge_rate, 0x7fffffffu, 2000000000u, 0, 2000000000u);
    // Declares nearly 4 GB but holds 24000 bytes, which is 12000 samples or 1.0 s at 12000 Hz; the
    // warning expected below comes from what is there, not from the header.
    write_wav_header(huge_size, 12000, 0xffffff00u, 24000);
    // 20000000 bytes are 10000000 samples, or 208.3 s at 48000 Hz. Thirteen full slots take 195 s,
    // so the last one is covered from 0.0 to 13.3 s, as its row expects.
    write_wav_header(sparse, 48000, 20000000u, 0, 20000000u);
    write_wav_header(file("hostile-above.wav"), 3072001, 48000, 48000);
    ASSERT_EQ(run({"-q", "encode", "--rate", "400000", "-o", fast.string(), text}).status, 0);
    const std::string flac = file("hostile.flac").string();
    ASSERT_EQ(run({"-q", "encode", "-o", flac, text}).status, 0);
    // Two FIFOs, one per row that reads one: a pipe has no size and cannot be rewound, unlike the
    // other inputs.
    const fs::path fifo = file("hostile-fifo"), text_fifo = file("hostile-text-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(text_fifo.c_str(), 0644), 0);
    std::ofstream(file("hostile.txt")) << "words, not sound\n";
    fs::create_directory(file("hostile-dir"));
    std::ofstream(file("hostile-empty.wav")).close();
    const fs::path locked = file("hostile-locked.wav");
    fs::copy_file(flac, locked);
    // Takes away all permission bits; the row that reads it runs as an unprivileged user, because
    // root would still get in.
    fs::permissions(locked, fs::perms::none);
    // The literal is cut into pieces because a hex escape takes every hex digit that follows: \xa7
    // directly before the letter a would be read as one longer number. The bytes are UTF-8 for
    // accented letters and a sign outside Latin-1.
    const std::string accented = file("hostile-\xc3\xa7"
                                      "a \xc3\xa9t\xc3\xa9 \xe2\x84\x96"
                                      "1.flac")
                                         .string();
    // The byte 0xff occurs in no valid UTF-8 text, yet Linux allows it in a file name; JSON output
    // must replace it to stay valid.
    const std::string broken = file("hostile-bad\xff"
                                    "name.flac")
                                       .string();
    fs::copy_file(flac, accented);
    fs::copy_file(flac, broken);
    // Counted in units of 1024 bytes. It is set in the shell that then starts the tool, which
    // inherits it; the limit ends with that shell and does not touch the test program.
    const std::string limit = built_with_address_sanitizer() ? "" : "ulimit -v 3000000; ";

    // In the FIFO rows the writer runs in the background: opening a FIFO blocks until the other
    // end is opened too, so a cat in the foreground would wait for a tool that has not started
    // yet.
    const std::vector<Row> rows = {
            {"a sparse 2 GB file at 2^31-1 Hz",
             {"decode", huge_rate.string()},
             3,
             "",
             "sample rate of 2147483647 Hz is outside",
             "/dev/null",
             limit},
            {"a rate just above the highest read",
             {"decode", file("hostile-above.wav").string()},
             3,
             "",
             "3072001 Hz is outside"},
            {"a header declaring 4 GB over 1 s of audio",
             {"decode", huge_size.string()},
             0,
             "",
             "covers only 0.0 to 1.0 s",
             "/dev/null",
             limit},
            {"a sparse file of 208 s of silence",
             {"decode", sparse.string()},
             0,
             "",
             "covers only 0.0 to 13.3 s",
             "/dev/null",
             limit},
            {"a real 400 kHz recording, basic decoder", {"decode", fast.string()}, 0, text, "", "/dev/null", limit},
            {"a real 400 kHz recording, deep decoder",
             {"decode", "--deep", fast.string()},
             0,
             text,
             "",
             "/dev/null",
             limit},
            {"a FIFO with FLAC written into it",
             {"decode", fifo.string()},
             0,
             text,
             "",
             "/dev/null",
             "cat " + quoted(flac) + " >" + quoted(fifo.string()) + " & "},
            {"a FIFO with text written into it",
             {"decode", text_fifo.string()},
             3,
             "",
             "not an audio file",
             "/dev/null",
             "cat " + quoted(file("hostile.txt").string()) + " >" + quoted(text_fifo.string()) + " & "},
            {"a directory", {"decode", file("hostile-dir").string()}, 3, "", "it is a directory"},
            {"an empty file", {"decode", file("hostile-empty.wav").string()}, 3, "", "it is empty"},
            {"a file without read permission",
             {"decode", locked.string()},
             3,
             "",
             "no permission to read it",
             "/dev/null",
             as_unprivileged_user()},
            {"a UTF-8 name", {"decode", accented}, 0, text, ""},
            {"a UTF-8 name in JSON stays UTF-8",
             {"decode", "--json", accented},
             0,
             "{\"file\":\"" + accented + "\",",
             any_output},
            {"a name that is not UTF-8 gets U+FFFD in JSON",
             {"decode", "--json", broken},
             0,
             "hostile-bad\xef\xbf\xbdname.flac\",",
             any_output},
    };
    for (const Row& row : rows) expect_row(row, run(row.args, row.stdin_path, row.prefix));
}

// One decoder object serves the whole recording: a compound callsign heard in full in the first
// slot names its hash in the second, for every decoder choice; the second slot decoded alone cannot.
TEST_F(Tool, CallsignHeardInOneSlotNamesItsHashInTheNext) {
    // Two whole slot files are joined, so the second transmission falls exactly into slot 1.
    std::vector<float> both;
    const char* texts[] = {"CQ PJ4/AB2CD", "PJ4/AB2CD AA1AA 73"};
    // The first text sends the compound callsign in full, the second only as a hash. They are at
    // 1000 and 1500 Hz.
    for (int i = 0; i < 2; ++i) {
        const std::string part = file("hash" + std::to_string(i) + ".wav").string();
        ASSERT_EQ(run({"-q", "encode", "--freq", std::to_string(1000 + 500 * i), "-o", part, texts[i]}).status, 0);
        int rate = 0;
        std::vector<float> s = read_samples(part, rate);
        both.insert(both.end(), s.begin(), s.end());
    }
    const std::string two = file("hash-two-slots.wav").string();
    ASSERT_TRUE(write_samples(two, both, 12000));
    // The empty string stands for the default decoder and is not passed on, since the tool would
    // take it as a file name.
    for (const char* choice : {"--basic", "--deep", ""}) {
        std::vector<std::string> args = {"decode", two};
        if (*choice) args.insert(args.begin() + 1, choice);
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The tab before and the newline after make the match cover the entire text field.
        EXPECT_NE(r.out.find("\tCQ PJ4/AB2CD\n"), std::string::npos) << choice << ": " << r.out;
        EXPECT_NE(r.out.find("\t<PJ4/AB2CD> AA1AA 73\n"), std::string::npos) << choice << ": " << r.out;
        // Slots decoded on threads of their own name the hash just the same, in slot order.
        for (const char* jobs : {"1", "2"}) {
            std::vector<std::string> threaded = args;
            threaded.insert(threaded.begin() + 1, {"--jobs", jobs});
            EXPECT_EQ(run(threaded).out, r.out) << choice << " --jobs " << jobs;
        }
        // Slots count from 0, so this asks for the second one alone. The full callsign from slot 0
        // is then unheard, and the hash must print as <...> instead of a guessed name.
        args.insert(args.begin() + 1, {"--slot", "1"});
        Result alone = run(args);
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_NE(alone.out.find("\t<...> AA1AA 73\n"), std::string::npos) << choice << ": " << alone.out;
    }
}

// Transmissions from clocks off by seconds, in noise (about -12 dB), in the slots of a recording: FT4 sent 2 s early in seven slots, FT8 sent 2.4 s early and 2.4 s late in two. The
// decoders are handed audio from before each slot boundary and told so, so they find each one in its
// own slot at its true start (the slot reader's lead itself is tested with the slots).
TEST_F(Tool, EarlyAndLateTransmissionsAreFoundWithTheirSlot) {
    // One clock error with the slots it is tried in. The FT8 starts follow from the usual 0.5 s
    // after the boundary: 0.5 - 2.4 = -1.9 and 0.5 + 2.4 = 2.9.
    struct Case {
        const char* name;
        bool ft4;
        double start;    // s of the transmission after its slot's boundary
        int first_slot;  // the slots that hold one, in the minute
        int last_slot;
        // Long enough for the last transmission: FT8 sent late in slot 1 starts at 17.9 s, lasts
        // 12.64 s and ends at 30.54 s, within the 31 s.
        int seconds;  // of the recording
    };
    const Case cases[] = {
            {"FT4 2 s early", true, -2.0, 1, 7, 60},
            {"FT8 2.4 s early", false, -1.9, 1, 2, 46},
            {"FT8 2.4 s late", false, 2.9, 0, 1, 31},
    };
    const char* seed_text = std::getenv("BFT8_TEST_SEED");
    // The noise is fixed by default. Another seed can be set in the environment, and the trace
    // below prints the one in use, so a failure can be repeated.
    const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20261222u;
    SCOPED_TRACE("BFT8_TEST_SEED=" + std::to_string(seed));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tx = file("early-tx.wav").string();
        // Start 0 puts the first tone at sample 0 of the file, so the position computed for a slot
        // is the true start of the transmission.
        std::vector<std::string> encode = {"-q", "encode", "--float", "--start", "0", "-o", tx, "CQ K1ABC FN42"};
        if (c.ft4) encode.insert(encode.begin() + 2, "--ft4");
        ASSERT_EQ(run(encode).status, 0);
        int rate = 0;
        const std::vector<float> signal = read_samples(tx, rate);
        ASSERT_EQ(rate, 12000);
        std::mt19937 rng(seed);
        // Far beyond full scale, so the recording has to be written as float; clipping would
        // change the level of both noise and signal.
        std::normal_distribution<float> noise(0.0f, 4.0f);
        std::vector<float> minute(static_cast<size_t>(c.seconds * rate));
        for (auto& x : minute) x = noise(rng);
        const double slot_length = c.ft4 ? 7.5 : 15.0;
        for (int slot = c.first_slot; slot <= c.last_slot; ++slot) {
            // FT4 in slot 1 gives (7.5 - 2.0) x 12000 = 66000. Early cases begin with slot 1,
            // because in slot 0 the position would be negative, which has no valid size_t value.
            const size_t at = static_cast<size_t>((slot_length * slot + c.start) * rate);
            // Adds the signal to the noise and stops at the recording's end; encoded files span a
            // full slot, so their silent rest may reach past it.
            for (size_t i = 0; i < signal.size() && at + i < minute.size(); ++i) minute[at + i] += signal[i];
        }
        const std::string path = file("early.wav").string();
        ASSERT_TRUE(write_samples(path, minute, rate));
        std::vector<std::string> args = {"decode", "--start-time", "2026-12-22T12:00:00Z", path};
        if (c.ft4) args.insert(args.begin() + 1, "--ft4");
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> slots;
        for (const auto& line : lines_of(r.out)) {
            std::vector<std::string> f = fields_of(line);
            ASSERT_GE(f.size(), 5u) << line;
            // Other texts are passed over: noise can now and then yield a false decode, which is
            // not what this test counts.
            if (f[4] != "CQ K1ABC FN42") continue;
            EXPECT_TRUE(slots.insert(f[0]).second) << "a second decode in its slot: " << line;
            EXPECT_NEAR(std::atof(f[2].c_str()), c.start, 0.02) << line;
        }
        // Together with the check for a second decode above, this means exactly one per slot sent:
        // 7 - 1 + 1 = 7 for FT4 and 2 for each FT8 case.
        EXPECT_EQ(slots.size(), static_cast<size_t>(c.last_slot - c.first_slot + 1)) << r.out;
        // The early transmission for slot 1 begins while slot 0 is still running, so it must not
        // be reported under slot 0.
        if (c.first_slot > 0) EXPECT_EQ(slots.count("2026-12-22T12:00:00Z"), 0u) << "slot 0 holds no transmission";
    }
}

// A recording of four FT8 slots gives the decodes of all four, each with its slot.
TEST_F(Tool, LongRecordingDecodesEverySlot) {
    std::vector<float> all;
    const char* texts[] = {"CQ AA1AA FN42", "AA1AA W9XYZ EN37", "W9XYZ AA1AA -11", "AA1AA W9XYZ RR73"};
    for (int i = 0; i < 4; ++i) {
        const std::string part = file("slot" + std::to_string(i) + ".wav").string();
        ASSERT_EQ(run({"-q", "encode", "--freq", std::to_string(700 + 400 * i), "-o", part, texts[i]}).status, 0);
        int rate = 0;
        std::vector<float> s = read_samples(part, rate);
        // 15 s at 12000 Hz. If a part were shorter or longer, the later transmissions would drift
        // off their slot boundaries.
        ASSERT_EQ(s.size(), 180000u);
        all.insert(all.end(), s.begin(), s.end());
    }
    const std::string minute = file("minute.wav").string();
    ASSERT_TRUE(write_samples(minute, all, 12000));

    // Options for one decode of the minute with the slot names its lines must carry, in time
    // order.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> slots;  // the slot of each line, in order
        std::string err;                 // a piece of stderr, "" for none
    };
    // Without a start time slots are named in seconds from the file's start; with one, by their
    // UTC time. The start time is taken in ISO form and in the compact form used in recording file
    // names.
    const std::vector<Case> cases = {
            {{"--basic"}, {"0.0", "15.0", "30.0", "45.0"}, ""},
            {{"--deep"}, {"0.0", "15.0", "30.0", "45.0"}, ""},
            {{"--basic", "--start-time", "2026-12-22T12:00:00Z"},
             {"2026-12-22T12:00:00Z", "2026-12-22T12:00:15Z", "2026-12-22T12:00:30Z", "2026-12-22T12:00:45Z"},
             ""},
            {{"--basic", "--start-time", "20261222_120100"},
             {"2026-12-22T12:01:00Z", "2026-12-22T12:01:15Z", "2026-12-22T12:01:30Z", "2026-12-22T12:01:45Z"},
             ""},
            {{"--basic", "--slot", "2"}, {"30.0"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(minute);
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), c.slots.size()) << r.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> f = fields_of(lines[i]);
            ASSERT_GE(f.size(), 5u) << lines[i];
            EXPECT_EQ(f[0], c.slots[i]) << lines[i];
            // The --slot row prints one line, which belongs to slot 2; in the other rows the line
            // number is the slot number.
            size_t slot = c.slots.size() == 1 ? 2 : i;
            EXPECT_EQ(f[4], texts[slot]) << lines[i];
            // The slots were sent at 700, 1100, 1500 and 1900 Hz, so a text paired with another
            // slot's frequency would be far outside the 4 Hz allowed.
            EXPECT_NEAR(std::atof(f[3].c_str()), 700 + 400 * slot, 4.0) << lines[i];
        }
    }
    // However many threads decode the slots, the lines are the same and in slot order.
    const std::string one_thread = run({"decode", "--jobs", "1", minute}).out;
    EXPECT_EQ(lines_of(one_thread).size(), 4u) << one_thread;
    // Compares whole outputs, and 8 threads are more than the recording has slots, so idle threads
    // must not matter either.
    for (const char* jobs : {"2", "3", "8"}) EXPECT_EQ(run({"decode", "--jobs", jobs, minute}).out, one_thread) << jobs;
    // On a terminal (script(1) gives one) a progress line on stderr names the slot and the count,
    // and is cleared at the end; data on stdout is untouched.
    if (std::system("command -v script >/dev/null 2>&1") == 0) {
        const fs::path lines = file("progress-out.txt");
        // stdout goes to a file inside the terminal session, so what the terminal shows is stderr
        // alone.
        const std::string inner =
                quoted(BFT8_TOOL) + " decode --basic " + quoted(minute) + " >" + quoted(lines.string());
        const fs::path terminal = file("progress-terminal.txt");
        // -q drops script's own start and end messages, -e passes on the tool's exit code, and -c
        // gives the command; the transcript goes to /dev/null and the terminal output is caught by
        // the redirection.
        const std::string cmd = "script -qec " + quoted(inner) + " /dev/null >" + quoted(terminal.string()) + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string seen = slurp(terminal);
        EXPECT_NE(seen.find("minute.wav: slot 4 of 4"), std::string::npos) << seen;
        // Carriage return plus "erase to end of line". It has to be the last thing written, or the
        // user's prompt would follow a leftover progress line; the size test keeps substr in range
        // for short output.
        EXPECT_EQ(seen.substr(seen.size() >= 4 ? seen.size() - 4 : 0), "\r\033[K") << seen;
        EXPECT_EQ(lines_of(slurp(lines)).size(), 4u);
    }
    // Slot 3 begins at 3 x 15 = 45.0 s. With a start time the object gains a utc key next to the
    // slot in seconds.
    Result j = run({"decode", "--json", "--slot", "3", "--start-time", "2026-12-22T12:00:00Z", minute});
    EXPECT_NE(j.out.find("\"slot\":45.0,\"utc\":\"2026-12-22T12:00:45Z\","), std::string::npos) << j.out;

    // A recording starting mid-slot: the first slot is partly covered, and so said.
    Result mid = run({"decode", "--start-time", "2026-12-22T12:00:05Z", minute});
    EXPECT_EQ(mid.status, 0);
    EXPECT_NE(mid.err.find("covers only 5.0 to 15.0 s of the slot at 2026-12-22T12:00:00Z"), std::string::npos)
            << mid.err;
    // The 60 s recording begins at 12:00:05 and ends at 12:01:05, so it touches five slots: the
    // first lacks its opening 5 s and the last holds only 5 s.
    EXPECT_NE(mid.err.find("covers only 0.0 to 5.0 s of the slot at 2026-12-22T12:01:00Z"), std::string::npos)
            << mid.err;

    // The recording has slots 0 to 3. A slot beyond its end is exit 3, as it depends on the file
    // and is not an error in the arguments.
    Result past = run({"decode", "--slot", "4", minute});
    EXPECT_EQ(past.status, 3);
    EXPECT_NE(past.err.find("holds no slot 4"), std::string::npos) << past.err;

    // Shorter than a slot: decoded as far as it goes, with a warning saying what is missed.
    std::vector<float> head(all.begin(), all.begin() + 12000 * 10);
    const std::string part = file("ten-seconds.wav").string();
    ASSERT_TRUE(write_samples(part, head, 12000));
    // Ten of fifteen seconds are too short for a whole transmission, so only the exit code and the
    // warning are checked, not a decode.
    Result shorter = run({"decode", part});
    EXPECT_EQ(shorter.status, 0);
    EXPECT_NE(shorter.err.find("covers only 0.0 to 10.0 s of the slot at 0.0 s"), std::string::npos) << shorter.err;
}

// A mistyped command gets one line naming the command it is nearest to, when one is near.
TEST_F(Tool, UnknownCommandSaysOneLineAndTheNearestCommand) {
    // Each typed word with the command that must be offered. They cover a dropped letter, swapped
    // letters and a bare beginning; an empty second part means that nothing is near enough and no
    // guess may be printed.
    const std::vector<std::pair<std::string, std::string>> cases = {{"decod", "decode"},
                                                                    {"lisen", "listen"},
                                                                    {"transmti", "transmit"},
                                                                    {"wat", "waterfall"},
                                                                    {"spot", "spots"},
                                                                    {"frobnicate", ""},
                                                                    {"x", ""}};
    for (const auto& [typed, meant] : cases) {
        // Once as the command itself and once after help, which must answer alike.
        for (const std::vector<std::string>& args : {std::vector<std::string>{typed}, {"help", typed}}) {
            Result r = run(args);
            EXPECT_EQ(r.status, 2) << typed;
            EXPECT_TRUE(r.out.empty()) << typed;
            // Unlike other usage errors, this one prints no synopsis after its message.
            EXPECT_EQ(lines_of(r.err).size(), 1u) << typed << ": " << r.err;
            EXPECT_NE(r.err.find("unknown command '" + typed + "'"), std::string::npos) << r.err;
            if (meant.empty())
                EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
            else
                EXPECT_NE(r.err.find("did you mean '" + meant + "'?"), std::string::npos) << r.err;
        }
    }
}

// A date or time that does not exist is refused with its reason, never moved to one that does.
TEST_F(Tool, ImpossibleDatesAndTimesAreRefusedNeverNormalised) {
    const std::string wav = file("dates.wav").string();
    ASSERT_EQ(run({"-q", "encode", "-o", wav, "CQ AA1AA FN42"}).status, 0);
    struct Case {
        std::string time;
        std::string reason;  // "" when the time exists and the slot is named by it
    };
    // The valid rows at the end guard against a check that is too strict: 2028 is a leap year, and
    // so is 2000, being divisible by 400. A second of 60 is refused even though leap seconds exist
    // in UTC.
    const std::vector<Case> cases = {
            {"2026-00-10T00:00:00Z", "there is no month 0"},
            {"2026-13-01T00:00:00Z", "there is no month 13"},
            {"2026-02-31T00:00:00Z", "February 2026 has 28 days, not a day 31"},
            {"2026-02-29T00:00:00Z", "February 2026 has 28 days"},
            {"2026-04-31T00:00:00Z", "April 2026 has 30 days"},
            {"2026-01-00T00:00:00Z", "January 2026 has 31 days, not a day 0"},
            {"2026-01-01T24:00:00Z", "there is no hour 24"},
            {"2026-01-01T12:60:00Z", "there is no minute 60"},
            {"2026-01-01T12:00:60Z", "there is no second 60"},
            {"20260231_120000", "February 2026 has 28 days"},
            {"1969-12-31T23:59:45Z", "the year must be 1970"},
            {"2028-02-29T12:00:00Z", ""},
            {"2000-02-29T12:00:00Z", ""},
            {"2026-12-31T23:59:45Z", ""},
    };
    for (const Case& c : cases) {
        Result r = run({"decode", "--basic", "--start-time", c.time, wav});
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << c.time << ": " << r.err;
            // The valid times all lie on a slot boundary, so the first slot's name is the time
            // given. The first 19 characters, date and time without the Z, must open the output.
            EXPECT_EQ(r.out.rfind(c.time.substr(0, 19), 0), 0u) << c.time << ": " << r.out;
        } else {
            EXPECT_EQ(r.status, 2) << c.time;
            EXPECT_NE(r.err.find("does not exist: " + c.reason), std::string::npos) << c.time << ": " << r.err;
            EXPECT_TRUE(r.out.empty()) << c.time;
        }
    }
}

// Every command that writes data fails with a clear message when its output cannot take it: a
// full disk (/dev/full, also behind a file name) must never pass for written output.
TEST_F(Tool, EveryCommandThatWritesFailsWhenItsOutputIsFull) {
    const std::string wav = file("full-in.wav").string(), db = file("full.db").string();
    ASSERT_EQ(run({"-q", "encode", "-o", wav, "CQ AA1AA FN42"}).status, 0);
    // Logs one decode first, so that spots has a row to print when its output is full.
    ASSERT_EQ(run({"decode", "--start-time", "2026-12-22T06:00:00Z", "--log", "--db", db, wav}).status, 0);
    for (const char* name : {"full.wav", "full.png"}) {
        // create_symlink fails if the name exists, so it is removed first; remove does not mind a
        // missing file.
        fs::remove(file(name));
        // Opening the link succeeds, but each write to /dev/full fails with "No space left on
        // device", so the tool meets the error in writing or closing and not in opening.
        fs::create_symlink("/dev/full", file(name));
    }
    struct Case {
        std::vector<std::string> args;
        std::string err;  // a piece of the message
    };
    const std::vector<Case> cases = {
            {{"decode", wav}, "cannot write to standard output: No space left on device"},
            {{"decode", "--json", wav, wav}, "cannot write to standard output: No space left on device"},
            {{"check", "CQ AA1AA FN42"}, "cannot write to standard output"},
            {{"demo", "--out", file("full-demo").string()}, "cannot write to standard output"},
            {{"spots", "--db", db}, "cannot write to standard output"},
            {{"encode", "-o", "-", "CQ AA1AA FN42"}, "No space left on device"},
            {{"encode", "-o", file("full.wav").string(), "CQ AA1AA FN42"},
             "cannot write '" + file("full.wav").string()},
            {{"waterfall", wav, "-o", "-"}, "No space left on device"},
            {{"waterfall", wav, "-o", file("full.png").string()}, "cannot write '" + file("full.png").string()},
            {{"--help"}, "cannot write to standard output"},
            {{"--version"}, "cannot write to standard output"},
            {{"decode", "--help"}, "cannot write to standard output"},
    };
    for (const Case& c : cases) {
        // Builds its own command instead of using run(), which would send stdout to a regular file
        // where writing succeeds.
        std::string cmd = quoted(BFT8_TOOL);
        for (const auto& a : c.args) cmd += " " + quoted(a);
        const fs::path err = file("full-stderr.txt");
        cmd += " </dev/null >/dev/full 2>" + quoted(err.string());
        const int raw = std::system(cmd.c_str());
        const std::string message = slurp(err);
        // Exit 3, the code for output that cannot be written; the raw status is shown as well, so
        // a death by signal can be told from a wrong code.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 3) << c.args[0] << ": " << raw << " " << message;
        EXPECT_NE(message.find(c.err), std::string::npos) << c.args[0] << ": " << message;
        // One message, not one per line that could not be written.
        EXPECT_LE(lines_of(message).size(), 2u) << message;
    }
}

// encode and transmit show how a text they send will be received when that differs, and refuse it
// with --strict.
TEST_F(Tool, TextsReceivedDifferentlyAreShownAndRefusedWhenStrict) {
    // 9A1A takes the place of the report in this message and comes back as +09, so the text is
    // sendable but not received as typed.
    const std::string out = file("differ.wav").string();
    Result warned = run({"encode", "-o", out, "K1ABC W9XYZ 9A1A"});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("'K1ABC W9XYZ 9A1A' would be received as 'K1ABC W9XYZ +09'"), std::string::npos)
            << warned.err;
    // Decoding the file shows that the warning told the truth about what is on the air.
    Result decoded = run({"decode", "--basic", out});
    EXPECT_NE(decoded.out.find("\tK1ABC W9XYZ +09\n"), std::string::npos) << decoded.out;
    // Removes the file of the first run; otherwise the check that --strict writes nothing would
    // find it.
    fs::remove(out);
    Result strict = run({"encode", "--strict", "-o", out, "K1ABC W9XYZ 9A1A"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("refused with --strict"), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(out));
    // Refused before any sound device is looked for.
    Result transmit = run({"transmit", "--strict", "--device", "no-such-device", "K1ABC W9XYZ 9A1A"});
    // A device that does not exist gives exit 4 elsewhere, so exit 1 here shows that the text was
    // refused first.
    EXPECT_EQ(transmit.status, 1) << transmit.err;
    EXPECT_NE(transmit.err.find("would be received as 'K1ABC W9XYZ +09'"), std::string::npos) << transmit.err;
    // A text that is received exactly as typed passes --strict without any remark.
    Result same = run({"encode", "--strict", "-o", out, "K1ABC W9XYZ -09"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err.find("received as"), std::string::npos) << same.err;
}

// Audio far outside the levels files use is decoded as it is, with a warning that names the likely
// mistake.
TEST_F(Tool, FilesFarOutsideTheUsualLevelAreWarnedAbout) {
    const std::string wav = file("level.wav").string();
    ASSERT_EQ(run({"-q", "encode", "-o", wav, "CQ AA1AA FN42"}).status, 0);
    int rate = 0;
    const std::vector<float> samples = read_samples(wav, rate);
    // A factor for all samples and a piece of the warning it must cause.
    struct Case {
        float scale;
        std::string warning;  // "" for none
    };
    // 32768 mimics 16-bit numbers stored as float without scaling, and 1e-7 is 140 dB down. The
    // factors 1 and 0.01 must stay silent, so a recording that is merely 40 dB quieter draws no
    // warning.
    for (const Case& c : {Case{32768.0f, "16-bit scale"}, Case{1e-7f, "very quiet"}, Case{1.0f, ""}, Case{0.01f, ""}}) {
        std::vector<float> scaled = samples;
        for (float& v : scaled) v *= c.scale;
        const std::string path = file("level-scaled.wav").string();
        ASSERT_TRUE(write_samples(path, scaled, rate));
        Result r = run({"decode", "--basic", path});
        // A strange level is a warning and not an error, so the exit code stays 0.
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.warning.empty())
            EXPECT_TRUE(r.err.empty()) << c.scale << ": " << r.err;
        else
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.scale << ": " << r.err;
    }
}

// The configuration file fills in what the command line leaves out, and says where a bad value
// came from.
TEST_F(Tool, ConfigurationFileFillsInWhatTheCommandLineLeavesOut) {
    const fs::path home = file("config-home");
    fs::create_directories(home / "bft8");
    // Under AddressSanitizer the sound system's plugins that transmit loads leave a few bytes
    // LeakSanitizer can only name as an unknown module (as in the audio server test).
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Shell assignments before the command set variables for that one run. The sanitizer setting
    // is appended to the existing options, not put in their place, and is left out when none were
    // set.
    const std::string env = "XDG_CONFIG_HOME=" + quoted(home.string()) + " " +
                            (asan ? "ASAN_OPTIONS=" + quoted(std::string(asan) + ":detect_leaks=0") + " " : "");
    // Replaces the whole file each time and closes it at once, so every run below sees just the
    // text given here.
    auto config = [&](const std::string& text) { std::ofstream(home / "bft8" / "config") << text; };
    const std::string path = (home / "bft8" / "config").string();
    // Includes a comment, a blank line and spaces around a line, none of which may matter. The
    // device name must come out trimmed, as the message quotes it in full.
    config("# the station\ncall = aa1aa\n  device = no-such-card  \n\n");
    Result from_file = run({"transmit", "CQ AA1AA FN42"}, "/dev/null", env);
    EXPECT_EQ(from_file.status, 4) << from_file.err;
    EXPECT_NE(from_file.err.find("no sound device 'no-such-card'"), std::string::npos) << from_file.err;
    // The file still names no-such-card; the message must name the device from the command line,
    // which therefore wins.
    Result flag = run({"transmit", "--device", "other-card", "CQ AA1AA FN42"}, "/dev/null", env);
    EXPECT_NE(flag.err.find("no sound device 'other-card'"), std::string::npos) << flag.err;
    config("radio = abc\n");
    Result bad_value = run({"transmit", "CQ AA1AA FN42"}, "/dev/null", env);
    EXPECT_EQ(bad_value.status, 2);
    // The value is reported under the option it stands for, followed by the file and line it came
    // from, so the user is not sent to look at the command line.
    EXPECT_NE(bad_value.err.find("--radio wants a Hamlib model number or rigctld, not 'abc' (from '" + path +
                                 "', line 1)"),
              std::string::npos)
            << bad_value.err;
    struct Bad {
        std::string text, reason;
    };
    // Line numbers count from 1. The repeated key is reported at its second place and also names
    // the first, instead of one value silently winning.
    for (const Bad& b :
         {Bad{"call = K1ABC\nfrequency = 7\n", "line 2: unknown key 'frequency'"},
          Bad{"call K1ABC\n", "line 1: not 'key = value'"}, Bad{"call =\n", "line 1: no value for 'call'"},
          Bad{"call = K1ABC\ncall = W9XYZ\n", "line 2: 'call' again (first on line 1)"}}) {
        config(b.text);
        Result r = run({"transmit", "CQ AA1AA FN42"}, "/dev/null", env);
        EXPECT_EQ(r.status, 2) << b.text;
        EXPECT_NE(r.err.find("configuration file '" + path + "': " + b.reason), std::string::npos) << r.err;
    }
    // Commands that take none of its settings do not read it.
    config("nonsense\n");
    // The file is broken at this point, so a check that read it would exit with 2.
    EXPECT_EQ(run({"check", "CQ AA1AA FN42"}, "/dev/null", env).status, 0);
}

// The waterfall draws a whole recording, every slot with its decodes, or one slot with --slot:
// nothing is cut to the first slot.
TEST_F(Tool, WaterfallDrawsEverySlotOrTheOneAskedFor) {
    std::vector<float> all;
    for (int i = 0; i < 3; ++i) {
        const std::string part = file("fall-slot" + std::to_string(i) + ".wav").string();
        ASSERT_EQ(run({"-q", "encode", "--freq", std::to_string(800 + 600 * i), "-o", part,
                       "AA1AA W9XYZ R-0" + std::to_string(i + 1)})
                          .status,
                  0);
        int rate = 0;
        std::vector<float> s = read_samples(part, rate);
        all.insert(all.end(), s.begin(), s.end());
    }
    const std::string wav = file("fall-three.wav").string(), png = file("fall-three.png").string();
    ASSERT_TRUE(write_samples(wav, all, 12000));
    // An eight-byte signature, the chunk length, the chunk name and the width come before the
    // height: 8 + 4 + 4 + 4 = 20. The cast to unsigned char keeps bytes from 0x80 up from turning
    // negative and spoiling the number.
    auto png_height = [](const std::string& bytes) {
        // The IHDR chunk's height, big-endian at byte 20.
        uint32_t h = 0;
        for (int i = 20; i < 24; ++i) h = h << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
        return h;
    };
    Result whole = run({"waterfall", wav, "-o", png});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.err.find("3 decodes drawn"), std::string::npos) << whole.err;
    // Read now, because the next run writes its picture to the same path.
    const uint32_t whole_height = png_height(slurp(png));
    Result one = run({"waterfall", "--slot", "2", wav, "-o", png});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find("1 decodes drawn"), std::string::npos) << one.err;
    const uint32_t slot_height = png_height(slurp(png));
    // More than twice is asked instead of exactly three times, which leaves room for parts of the
    // picture whose height does not grow with the recording.
    EXPECT_GT(whole_height, 2 * slot_height) << "three slots take three slots' rows";
    Result past = run({"waterfall", "--slot", "3", wav, "-o", png});
    EXPECT_EQ(past.status, 3);
    EXPECT_NE(past.err.find("holds no slot 3"), std::string::npos) << past.err;
    // A slot that is no number is a usage error, exit 2; a proper number the recording does not
    // reach was exit 3 just above.
    EXPECT_EQ(run({"waterfall", "--slot", "x", wav, "-o", png}).status, 2);
}

}  // namespace
