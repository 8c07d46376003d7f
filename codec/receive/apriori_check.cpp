/*
 * Checks a text's first two words against what the given kind requires; an expected word that is
 * needed but not known fails the check.
 */
#include "apriori_check.h"

#include <cstdio>
#include <cstring>

namespace bft8 {

bool ap_text_consistent(const char* text, ApKind kind, const Expectations& expect) {
    if (kind == ApKind::ap_none) return true;
    char first[expected_word_bytes] = "";
    char second[expected_word_bytes] = "";
    // Each %15s can write 16 bytes; a missing word stays empty.
    std::sscanf(text, "%15s %15s", first, second);
    if (kind == ApKind::ap_cq) return std::strcmp(first, "CQ") == 0;
    if (!expect.first_word.known || std::strcmp(first, expect.first_word.text) != 0) return false;
    if (kind == ApKind::ap_my_call) return true;
    return expect.second_word.known && std::strcmp(second, expect.second_word.text) == 0;
}

}  // namespace bft8
