// What `bft8 check` says about a text: the message type that carries it (and how a receiver will
// show it), or why no type can.
#pragma once

#include <string>

namespace bft8_cli {

struct TextVerdict {
    bool sendable = false;
    std::string detail;  // the message type and received form, or the reason for refusal
};

TextVerdict judge_text(const std::string& text);

// Why bft8x refuses a text it refused (bft8x_describe_text said so), in the user's terms.
std::string refusal_reason(const std::string& text);

// Whether the text has nothing but spaces: it packs to the all-zero payload, which receivers
// never show.
bool is_blank(const std::string& text);
extern const char blank_text_warning[];

}  // namespace bft8_cli
