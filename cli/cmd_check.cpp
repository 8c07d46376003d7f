// bft8 check: whether a text can be sent, and as what.
#include <cstdio>

#include "check_text.h"
#include "commands.h"
#include "messages.h"
#include "options.h"

namespace bft8_cli {

namespace {

const char usage[] =
        "usage: bft8 check TEXT\n"
        "  Tells whether TEXT can be sent as one FT8/FT4 message: exit 0 and the message type when it\n"
        "  can, exit 1 and the reason when it cannot. Several words are joined by single spaces.\n"
        "  -q, --quiet  no warnings\n"
        "  Exit status: 0 the text can be sent, 1 it cannot, 2 usage error.\n";

}  // namespace

int run_check(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parse_args(args, {{"--help", false}, {"-h", false}}, parsed, error)) return usage_error("check", error, usage);
    // Help is answered before the text is required, so asking for it without a message succeeds
    // and prints to standard output.
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (parsed.positional.empty()) return usage_error("check", "no message text given", usage);
    // Joining the words lets a message be typed without quotes: the arguments CQ, K1ABC and FN42
    // become "CQ K1ABC FN42".
    std::string text = join_words(parsed.positional);
    TextVerdict verdict = judge_text(text);
    if (verdict.sendable) {
        std::printf("'%s' can be sent: %s\n", text.c_str(), verdict.detail.c_str());
        return exit_ok;
    }
    // A refusal is a result of the check, so it goes to standard output just as an acceptance
    // does; scripts tell the two apart by the exit status.
    std::printf("'%s' cannot be sent: %s\n", text.c_str(), verdict.detail.c_str());
    return exit_refused;
}

}  // namespace bft8_cli
