/*
 * Supplies two fixed test scenes, each a list of messages with the noise settings and the SNR from
 * which decoding is required. The make functions fill in the tables, and the accessors build each
 * slot on first use and then return the same constant object. No audio is made here; callers pass
 * setup and signals to the synthesiser.
 */
#include "busy_slots.h"

namespace bft8_test {

namespace {

BusySlot make_ft8() {
    BusySlot slot;
    slot.setup.sample_rate = 12000;
    slot.setup.protocol = 0;
    slot.setup.seconds = 15.0f;
    slot.setup.noise_sigma = 1.0f;
    // A fixed seed keeps the noise the same from run to run, so a change in what is decoded comes
    // from the decoder.
    slot.setup.seed = 0x5eed0008;
    // The limit is inclusive: 19 of the 25 signals, two of them at exactly -12 dB, must be
    // decoded. The six weaker ones may be missed.
    slot.must_decode_snr_db = -12.0f;
    // Each entry is text, frequency in hertz, start in seconds and SNR in dB. Neighbours are at
    // least 79.9 Hz apart, more than the 50 Hz an FT8 signal occupies, so the signals do not
    // overlap. Keep that spacing when adding one.
    slot.signals = {
            {"CQ K1ABC FN42", 212.5f, 0.00f, 10.0f},        {"K1ABC W9XYZ -12", 318.0f, 0.42f, -12.0f},
            {"W9XYZ K1ABC R-07", 401.3f, -0.31f, 3.0f},     {"CQ DX W9XYZ EN37", 487.0f, 1.12f, -15.0f},
            {"K1ABC W9XYZ RR73", 575.6f, 0.80f, -6.0f},     {"G4ABC/P F5XYZ JN18", 662.0f, -0.50f, -9.0f},
            {"CQ POTA N0XYZ EN34", 741.9f, 0.17f, 0.0f},    {"TNX 73 GL", 833.3f, 1.50f, -13.0f},
            {"JA1XYZ KH6ABC 73", 940.0f, 0.05f, -4.0f},     {"PY2ABC LU1XYZ R+05", 1034.4f, 0.66f, -18.0f},
            {"DL1ABC OH2XYZ KP20", 1121.0f, -0.12f, 8.0f},  {"EA3ABC I2XYZ +03", 1207.8f, 1.31f, -10.0f},
            {"W1AW K9ABC RRR", 1318.0f, 0.29f, -11.0f},     {"CQ SP9ABC KO00", 1416.2f, 0.93f, -16.0f},
            {"N5ABC/R K0XYZ EM12", 1502.5f, -0.44f, 5.0f},  {"GD DX 73 ES", 1587.0f, 0.51f, -8.0f},
            {"ON4ABC PA3XYZ R-15", 1690.9f, 1.05f, -12.0f}, {"CQ NA K2ABC FN20", 1779.0f, -0.21f, -14.0f},
            {"UA3ABC RA1XYZ 73", 1866.4f, 0.36f, 2.0f},     {"9A2ABC S51XYZ -20", 1972.0f, 1.21f, -7.0f},
            {"CQ ZS6ABC KG44", 2093.7f, 0.74f, -17.0f},     {"HB9ABC DK7XYZ RR73", 2240.0f, -0.05f, -5.0f},
            {"F4ABC EI7XYZ IO51", 2401.1f, 0.58f, -2.0f},   {"W5ABC K5XYZ R+10", 2587.5f, 1.43f, 6.0f},
            {"QRZ K4ABC EM73", 2810.0f, 0.21f, -3.0f},
    };
    return slot;
}

BusySlot make_ft4() {
    BusySlot slot;
    slot.setup.sample_rate = 12000;
    slot.setup.protocol = 1;
    slot.setup.seconds = 7.5f;
    slot.setup.noise_sigma = 1.0f;
    slot.setup.seed = 0x5eed0004;
    // Here 11 of the 15 signals are at or above the limit.
    slot.must_decode_snr_db = -8.0f;
    // Spacing is at least 171.7 Hz, about twice the 83 Hz width of an FT4 signal.
    slot.signals = {
            {"CQ TEST K1ABC FN42", 225.0f, 0.00f, 10.0f}, {"K1ABC W9XYZ +12", 410.5f, 0.31f, -8.0f},
            {"W9XYZ K1ABC R+02", 590.0f, -0.22f, 2.0f},   {"CQ RU N0XYZ EN34", 772.4f, 0.64f, -12.0f},
            {"K1ABC W9XYZ RR73", 958.3f, 0.12f, -4.0f},   {"CQ DL1ABC JO62", 1130.0f, -0.40f, -10.0f},
            {"OH2XYZ DL1ABC R-09", 1320.9f, 0.80f, 5.0f}, {"DL1ABC OH2XYZ 73", 1507.0f, 0.45f, -6.0f},
            {"GL ES 73", 1690.2f, -0.11f, -14.0f},        {"VE3ABC K2XYZ -03", 1874.0f, 0.27f, 0.0f},
            {"K2XYZ VE3ABC R+01", 2050.0f, 0.58f, -7.0f}, {"CQ EA8ABC IL18", 2236.6f, -0.30f, 7.0f},
            {"EA8ABC G4XYZ IO91", 2410.0f, 0.70f, -9.0f}, {"G4XYZ EA8ABC RRR", 2592.5f, 0.05f, -2.0f},
            {"QSY 14.080", 2780.0f, 0.38f, -5.0f},
    };
    return slot;
}

}  // namespace

const BusySlot& busy_ft8_slot() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const BusySlot slot = make_ft8();
    return slot;
}

const BusySlot& busy_ft4_slot() {
    static const BusySlot slot = make_ft4();
    return slot;
}

}  // namespace bft8_test
