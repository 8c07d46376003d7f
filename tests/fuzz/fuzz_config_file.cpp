// The tool's configuration file parser on arbitrary text. An accepted file must hold only known,
// unique, trimmed keys with trimmed, non-empty values on increasing lines, and writing the entries
// back as "key = value" lines must read back to the same entries. A refused one names its line.
#include <cstdint>
#include <string>

#include "config_file.h"
#include "fuzz_input.h"

namespace {

bool trimmed(const std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    return !s.empty() && !space(s.front()) && !space(s.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bft8_cli::ToolConfig config;
    std::string error;
    if (!bft8_cli::parse_config(text, config, error)) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        return 0;
    }
    int previous_line = 0;
    std::string rewritten;
    for (size_t i = 0; i < config.entries.size(); ++i) {
        const bft8_cli::ConfigEntry& e = config.entries[i];
        FUZZ_CHECK(trimmed(e.key) && trimmed(e.value));
        FUZZ_CHECK(e.key.find('=') == std::string::npos && e.key.find('\n') == std::string::npos);
        FUZZ_CHECK(e.line > previous_line);
        previous_line = e.line;
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(config.entries[j].key != e.key);
        rewritten += e.key + " = " + e.value + "\n";
    }
    bft8_cli::ToolConfig again;
    FUZZ_CHECK(bft8_cli::parse_config(rewritten, again, error));
    FUZZ_CHECK(again.entries.size() == config.entries.size());
    for (size_t i = 0; i < again.entries.size(); ++i) {
        FUZZ_CHECK(again.entries[i].key == config.entries[i].key);
        FUZZ_CHECK(again.entries[i].value == config.entries[i].value);
    }
    return 0;
}
