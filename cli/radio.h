// Radio control through Hamlib: reading the dial frequency, keying the transmitter (PTT by CAT
// command or by a serial line's RTS or DTR) and split operation, for any radio Hamlib knows,
// directly on its serial port or through a rigctld server. One Radio is used by one thread.
#pragma once

#include <string>

#include "options.h"

namespace bft8_cli {

enum class PttMethod { cat, rts, dtr, vox };

struct RadioSettings {
    int model = 0;     // Hamlib model number (rigctl -l); 0: no radio
    std::string port;  // serial device, or host:port of rigctld (model 2); "" the model's default
    int baud = 0;      // serial speed; 0 the model's default
    PttMethod ptt = PttMethod::cat;
    std::string ptt_port;  // serial device whose RTS or DTR keys; "" the radio's own port
};

// Whether the settings name a radio to control (a CAT model, or a serial line for PTT).
bool radio_wanted(const RadioSettings& settings);

// The options every command that talks to a radio takes, for its option table and its help text.
extern const OptionDef radio_options[5];
extern const char radio_help[];

// --radio, --radio-port, --radio-baud, --ptt and --ptt-port into settings; false with a reason.
bool read_radio_options(const ParsedArgs& args, RadioSettings& settings, std::string& error);

struct Radio {
    void* rig = nullptr;  // RIG
    RadioSettings settings;
    bool keyed = false;  // PTT is on
    bool split = false;  // split was turned on by radio_set_split
};

// Connects to the radio. False with a reason (unknown model, no such port, no answer).
bool radio_open(Radio& radio, const RadioSettings& settings, std::string& error);

// Releases PTT and split when they were set, then disconnects. Safe on a radio never opened.
void radio_close(Radio& radio);

// The dial (VFO) frequency in Hz; false with a reason.
bool radio_dial(Radio& radio, double& hz, std::string& error);

// Keys (on) or releases the transmitter. Releasing is tried even when keying was never confirmed.
bool radio_key(Radio& radio, bool on, std::string& error);

// Turns split on with the transmit VFO at tx_hz; radio_close (or radio_end_split) turns it off.
bool radio_set_split(Radio& radio, double tx_hz, std::string& error);
void radio_end_split(Radio& radio);

}  // namespace bft8_cli
