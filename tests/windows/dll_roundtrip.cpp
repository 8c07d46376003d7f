// Round trip through the six exports of the codec library, loaded at run time by file name and bound
// by name the way the application does it: FT8 and FT4 messages are encoded into seeded noisy slots
// and decoded with both decoders. Every result is printed as one tab-separated line, so the run of
// the Windows build under Wine can be compared with the same program over the Linux build.
//
// Usage: dll_roundtrip LIBRARY
// Prints "bound", "check", "encode" and one line per decoded message ("ft8", "ft4", "deep" followed
// by the decoder's own line). Exit code 0 when every export was bound and every decoder found every
// message sent to it; 1 otherwise, with the reason on stderr.
#include "bft8.h"
#include "roundtrip_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using roundtrip::amplitude_for;
using roundtrip::bind;
using roundtrip::Library;
using roundtrip::Noise;
using roundtrip::sample_rate;
using roundtrip::Signal;

// The pointer types follow the header's declarations, so a signature change there cannot go unseen.
using CheckFn = decltype(&bft8_check);
using EncodeFn = decltype(&bft8_encode);
using DecodeFn = decltype(&bft8_decode);
using Decode2Fn = decltype(&bft8_decode2);
using SetFn = decltype(&bft8_set_hthr);
static_assert(std::is_same<SetFn, decltype(&bft8_set_scale)>::value, "both setters take a float");

struct Exports {
  CheckFn check;
  EncodeFn encode;
  DecodeFn decode;
  Decode2Fn decode2;
  SetFn set_hthr;
  SetFn set_scale;
};

bool bind_all(Library library, Exports* e) {
  bool ok = bind(library, "bft8_check", &e->check);
  ok = bind(library, "bft8_encode", &e->encode) && ok;
  ok = bind(library, "bft8_decode", &e->decode) && ok;
  ok = bind(library, "bft8_decode2", &e->decode2) && ok;
  ok = bind(library, "bft8_set_hthr", &e->set_hthr) && ok;
  ok = bind(library, "bft8_set_scale", &e->set_scale) && ok;
  return ok;
}

// A slot of unit-variance noise with the signals added at their SNR; false when one does not encode.
bool make_slot(const Exports& e, int protocol, float seconds, const Signal* signals, int count,
               std::uint64_t seed, std::vector<float>* slot) {
  slot->assign(static_cast<std::size_t>(seconds * sample_rate), 0.0f);
  Noise noise{seed};
  for (float& s : *slot) s = static_cast<float>(noise.normal());
  std::vector<float> wave(200000);
  for (int i = 0; i < count; ++i) {
    const int n = e.encode(signals[i].text, signals[i].frequency, sample_rate, protocol, wave.data(),
                           static_cast<int>(wave.size()));
    const char* tag = protocol == BFT8_PROTOCOL_FT8 ? "ft8" : "ft4";
    std::printf("encode\t%s\t%d\t%s\n", tag, n, signals[i].text);
    if (n <= 0) return false;
    const float amplitude = static_cast<float>(amplitude_for(signals[i].snr_db));
    const int start = static_cast<int>(std::lround(signals[i].start_seconds * sample_rate));
    const int size = static_cast<int>(slot->size());
    for (int k = 0; k < n; ++k) {
      if (start + k >= 0 && start + k < size) (*slot)[start + k] += amplitude * wave[k];
    }
  }
  return true;
}

// Prints each decoded line under a tag and tells whether every sent text is among them.
bool report(const char* tag, int lines, const char* out, const Signal* signals, int count) {
  std::string text(out);
  int printed = 0;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) break;  // a cut-short line is not a line
    std::printf("%s\t%s\n", tag, text.substr(begin, end - begin).c_str());
    ++printed;
    begin = end + 1;
  }
  bool ok = printed == lines;
  if (!ok) std::fprintf(stderr, "%s: result %d but %d lines\n", tag, lines, printed);
  for (int i = 0; i < count; ++i) {
    if (text.find(std::string("\t") + signals[i].text) == std::string::npos) {
      std::fprintf(stderr, "%s: \"%s\" not decoded\n", tag, signals[i].text);
      ok = false;
    }
  }
  return ok;
}

bool check_texts(const Exports& e) {
  const char* good = "CQ K1ABC FN42";
  const char* bad = "CQ K1ABC FN42 EXTRA WORDS";
  const int good_result = e.check(good);
  const int bad_result = e.check(bad);
  std::printf("check\t%d\t%s\ncheck\t%d\t%s\n", good_result, good, bad_result, bad);
  return good_result == 1 && bad_result == 0;
}

bool round_trip_ft8(const Exports& e) {
  const Signal signals[] = {
      {"CQ K1ABC FN42", 812.5f, 0.5f, -10.0f},
      {"W9XYZ K1ABC -11", 1506.0f, 0.62f, -12.0f},
      {"K1ABC W9XYZ R-09", 2203.0f, 0.38f, -8.0f},
  };
  std::vector<float> slot;
  if (!make_slot(e, BFT8_PROTOCOL_FT8, 15.0f, signals, 3, 81, &slot)) return false;
  static char out[16384];
  const int n = static_cast<int>(slot.size());
  const int lines = e.decode(slot.data(), n, sample_rate, BFT8_PROTOCOL_FT8, out, sizeof out);
  bool ok = report("ft8", lines, out, signals, 3);
  // The two settings at their initial values: bound and called, decoding unchanged.
  e.set_hthr(78.0f);
  e.set_scale(3.6f);
  ok = report("deep", e.decode2(slot.data(), n, "W9XYZ", "K1ABC", 3, out, sizeof out), out, signals,
              3) && ok;
  return ok;
}

bool round_trip_ft4(const Exports& e) {
  const Signal signals[] = {
      {"CQ W9XYZ EN37", 1187.5f, 0.5f, -8.0f},
      {"K1ABC W9XYZ RR73", 2012.0f, 0.31f, -6.0f},
  };
  std::vector<float> slot;
  if (!make_slot(e, BFT8_PROTOCOL_FT4, 7.5f, signals, 2, 43, &slot)) return false;
  static char out[16384];
  const int n = static_cast<int>(slot.size());
  const int lines = e.decode(slot.data(), n, sample_rate, BFT8_PROTOCOL_FT4, out, sizeof out);
  return report("ft4", lines, out, signals, 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dll_roundtrip LIBRARY\n");
    return 2;
  }
  Library library = roundtrip::open_library(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  Exports e{};
  if (!bind_all(library, &e)) return 1;
  bool ok = check_texts(e);
  ok = round_trip_ft8(e) && ok;
  ok = round_trip_ft4(e) && ok;
  return ok ? 0 : 1;
}
