/*
 * Turns the radio options into a RadioSettings and drives one Hamlib handle with it.
 * read_radio_options checks that the options fit together, radio_open configures and opens the
 * handle, and the dial, key and split calls then reach it through rig_of. Those calls need a
 * radio_open that succeeded, while radio_close also accepts a radio without a handle. The keyed
 * and split flags in Radio remember what was switched on, and radio_close goes by them when it
 * undoes this before disconnecting.
 */
#include "radio.h"

#include <hamlib/rig.h>

#include <cstdarg>
#include <cstdlib>

namespace bft8_cli {

namespace {

// Hamlib's model of a radio without CAT ("dummy"): with it a serial line alone keys the transmitter.
constexpr int line_only_model = RIG_MODEL_DUMMY;
// Hamlib's client of a rigctld server (host:port, 4532 when left out).
constexpr int rigctld_model = RIG_MODEL_NETRIGCTL;

struct MethodName {
    const char* name;
    PttMethod method;
    const char* hamlib;  // the value of Hamlib's ptt_type setting
};

// Searched by name for --ptt and by method in radio_open, so a new PttMethod needs a row here;
// without one, radio_open would fall back to ptt_type "None".
constexpr MethodName methods[] = {
        {"cat", PttMethod::cat, "RIG"},
        {"rts", PttMethod::rts, "RTS"},
        {"dtr", PttMethod::dtr, "DTR"},
        {"vox", PttMethod::vox, "None"},
};

// Hamlib writes its tracing to stderr whatever the level asked; it is kept for BFT8_RADIO_DEBUG.
int quiet_trace(enum rig_debug_level_e, rig_ptr_t, const char*, va_list) { return 0; }

// The variable only has to exist, even empty, for the tracing to stay on. radio_open calls this
// ahead of rig_init, so that call is silenced too.
void silence_hamlib() {
    if (std::getenv("BFT8_RADIO_DEBUG")) return;
    rig_set_debug(RIG_DEBUG_NONE);
    rig_set_debug_callback(quiet_trace, nullptr);
}

RIG* rig_of(Radio& radio) { return static_cast<RIG*>(radio.rig); }

bool set_conf(RIG* rig, const char* name, const std::string& value, std::string& error) {
    const int rc = rig_set_conf(rig, rig_token_lookup(rig, name), value.c_str());
    if (rc == RIG_OK) return true;
    error = std::string("the radio refuses ") + name + " '" + value + "': " + rigerror(rc);
    return false;
}

std::string failure(const char* what, int rc) { return std::string(what) + ": " + rigerror(rc); }

}  // namespace

const OptionDef radio_options[5] = {
        {"--radio", true}, {"--radio-port", true}, {"--radio-baud", true}, {"--ptt", true}, {"--ptt-port", true}};

const char radio_help[] =
        "  --radio MODEL     Hamlib radio model number ('rigctl -l'), or rigctld for a rigctld server\n"
        "  --radio-port P    the radio's serial device, or host:port of rigctld (default localhost:4532)\n"
        "  --radio-baud N    serial speed (default: the model's)\n"
        "  --ptt M           how to key the transmitter: cat (the default with --radio), rts or dtr\n"
        "                    (a serial line's signal), vox (not at all)\n"
        "  --ptt-port DEV    the serial device whose RTS or DTR keys (default: the radio's port)\n";

// A model counts even with vox, since its dial can still be read. Without a model, cat and vox
// give false, so default settings mean no radio.
bool radio_wanted(const RadioSettings& settings) {
    return settings.model != 0 || settings.ptt == PttMethod::rts || settings.ptt == PttMethod::dtr;
}

// Only options that were given overwrite settings; the others keep what the caller put there. On
// false, settings may already hold the options read before the bad one.
bool read_radio_options(const ParsedArgs& args, RadioSettings& settings, std::string& error) {
    if (const std::string* v = option_value(args, "--radio")) {
        long long model = 0;
        if (*v == "rigctld")
            model = rigctld_model;
        else if (!parse_int(*v, 1, 99999999, model))
            return error = "--radio wants a Hamlib model number or rigctld, not '" + *v + "'", false;
        settings.model = static_cast<int>(model);
    }
    if (const std::string* v = option_value(args, "--radio-port")) settings.port = *v;
    if (const std::string* v = option_value(args, "--radio-baud")) {
        long long baud = 0;
        if (!parse_int(*v, 300, 10000000, baud))
            return error = "--radio-baud wants a serial speed such as 9600 or 38400, not '" + *v + "'", false;
        settings.baud = static_cast<int>(baud);
    }
    if (const std::string* v = option_value(args, "--ptt")) {
        bool known = false;
        for (const MethodName& m : methods)
            if (*v == m.name) settings.ptt = m.method, known = true;
        if (!known) return error = "--ptt wants cat, rts, dtr or vox, not '" + *v + "'", false;
    }
    if (const std::string* v = option_value(args, "--ptt-port")) settings.ptt_port = *v;
    // cat is also the default, so it is refused only when --ptt was given; otherwise a command
    // without any radio options would fail here.
    if (settings.ptt == PttMethod::cat && settings.model == 0 && option_value(args, "--ptt"))
        return error = "--ptt cat needs --radio", false;
    if ((settings.ptt == PttMethod::rts || settings.ptt == PttMethod::dtr) && settings.model == 0 &&
        settings.ptt_port.empty())
        return error = "--ptt rts and dtr need --ptt-port (or --radio with its --radio-port)", false;
    // Goes by the model, not the word, so the rigctld model given as a number gets the same
    // address.
    if (settings.model == rigctld_model && settings.port.empty()) settings.port = "localhost:4532";
    return true;
}

// Closes a radio still held, then applies the settings ahead of rig_open, because the port and
// speed must be known when it connects. radio takes the new handle and settings only on success.
bool radio_open(Radio& radio, const RadioSettings& settings, std::string& error) {
    radio_close(radio);
    silence_hamlib();
    const int model = settings.model != 0 ? settings.model : line_only_model;
    RIG* rig = rig_init(model);
    if (!rig)
        return error = "Hamlib knows no radio model " + std::to_string(model) + " ('rigctl -l' lists them)", false;
    const char* ptt_type = "None";
    for (const MethodName& m : methods)
        if (m.method == settings.ptt) ptt_type = m.hamlib;
    // The chain stops at the first refusal, so error keeps that reason. An empty port or a baud of
    // 0 is skipped, which leaves the model's default.
    bool ok = (settings.port.empty() || set_conf(rig, "rig_pathname", settings.port, error)) &&
              (settings.baud == 0 || set_conf(rig, "serial_speed", std::to_string(settings.baud), error)) &&
              set_conf(rig, "ptt_type", ptt_type, error) &&
              (settings.ptt_port.empty() || set_conf(rig, "ptt_pathname", settings.ptt_port, error));
    int rc = ok ? rig_open(rig) : RIG_OK;
    if (ok && rc != RIG_OK) {
        const std::string where = settings.port.empty() ? "its default port" : "'" + settings.port + "'";
        error = failure(("cannot reach radio model " + std::to_string(model) + " on " + where).c_str(), rc);
        ok = false;
    }
    if (!ok) {
        rig_cleanup(rig);
        return false;
    }
    radio.rig = rig;
    radio.settings = settings;
    return true;
}

void radio_close(Radio& radio) {
    RIG* rig = rig_of(radio);
    if (!rig) return;
    std::string ignored;
    // PTT and split go off while the connection is still up, as both need to talk to the radio.
    if (radio.keyed) radio_key(radio, false, ignored);
    radio_end_split(radio);
    rig_close(rig);
    rig_cleanup(rig);
    radio.rig = nullptr;
}

bool radio_dial(Radio& radio, double& hz, std::string& error) {
    freq_t freq = 0;
    const int rc = rig_get_freq(rig_of(radio), RIG_VFO_CURR, &freq);
    if (rc != RIG_OK) return error = failure("cannot read the dial frequency", rc), false;
    hz = static_cast<double>(freq);
    return true;
}

// With vox nothing is sent to the radio and keyed is left alone, so radio_close has no PTT to
// release.
bool radio_key(Radio& radio, bool on, std::string& error) {
    if (radio.settings.ptt == PttMethod::vox) return true;
    const int rc = rig_set_ptt(rig_of(radio), RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
    if (on) radio.keyed = rc == RIG_OK;
    // A failed release leaves keyed as it was, so radio_close tries once more.
    if (!on && rc == RIG_OK) radio.keyed = false;
    if (rc != RIG_OK) return error = failure(on ? "cannot key the transmitter" : "cannot release PTT", rc), false;
    return true;
}

bool radio_set_split(Radio& radio, double tx_hz, std::string& error) {
    RIG* rig = rig_of(radio);
    // VFO B transmits, VFO A (the dial) receives: the common split of radios with two VFOs.
    int rc = rig_set_split_vfo(rig, RIG_VFO_CURR, RIG_SPLIT_ON, RIG_VFO_B);
    // Recorded before the frequency is set, so split is still undone if that second step fails.
    if (rc == RIG_OK) radio.split = true;
    if (rc == RIG_OK) rc = rig_set_split_freq(rig, RIG_VFO_CURR, static_cast<freq_t>(tx_hz));
    if (rc != RIG_OK) return error = failure("cannot set split", rc), false;
    return true;
}

void radio_end_split(Radio& radio) {
    // Split that the operator turned on at the radio itself is not touched.
    if (!radio.split) return;
    rig_set_split_vfo(rig_of(radio), RIG_VFO_CURR, RIG_SPLIT_OFF, RIG_VFO_CURR);
    radio.split = false;
}

}  // namespace bft8_cli
