// bft8 devices: the sound devices PortAudio sees, for --device.
#include <cstdio>

#include "audio_device.h"
#include "commands.h"
#include "options.h"

namespace bft8_cli {

namespace {

// Prints one tab-separated line per sound device, between starting and stopping the audio layer,
// so that its numbers and names can be handed to --device of the other commands.
const char usage[] =
        "usage: bft8 devices\n"
        "  Lists the sound devices, tab-separated: number, capture and playback channels, default\n"
        "  sample rate, host system and name; '*' marks the default capture (in) and playback (out)\n"
        "  device. 'bft8 listen --device' and 'bft8 transmit --device' take the number or part of the name.\n";

}  // namespace

int run_devices(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parse_args(args, {{"--help", false}, {"-h", false}}, parsed, error))
        return usage_error("devices", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (!parsed.positional.empty())
        return usage_error("devices", "unexpected word '" + parsed.positional[0] + "'", usage);
    if (!audio_start(error)) {
        std::fprintf(stderr, "bft8 devices: %s\n", error.c_str());
        return exit_device;
    }
    // Taken while the audio layer is running. The '*' follows the channel count directly, so a
    // default capture device with two channels shows as 'in 2*'.
    std::vector<DeviceInfo> devices = list_devices();
    for (const DeviceInfo& d : devices)
        std::printf("%d\tin %d%s\tout %d%s\t%.0f Hz\t%s\t%s\n", d.index, d.inputs, d.default_input ? "*" : "",
                    d.outputs, d.default_output ? "*" : "", d.default_rate, d.host.c_str(), d.name.c_str());
    audio_stop();
    // Finding nothing still counts as success: the notice goes to stderr, standard output stays
    // empty and the status is exit_ok, so a script has to look at the output itself.
    if (devices.empty()) std::fprintf(stderr, "bft8 devices: no sound devices found\n");
    return exit_ok;
}

}  // namespace bft8_cli
