#include "apriori_check.h"

#include <cstdio>
#include <cstring>

namespace bft8 {

namespace {

constexpr int scan_word_bytes = 16;  // "%15s" and its NUL

}  // namespace

bool ap_text_consistent(const char* text, ApKind kind, const char* my_call, const char* his_call) {
    if (kind == ApKind::ap_none) return true;
    char first[scan_word_bytes] = "";
    char second[scan_word_bytes] = "";
    std::sscanf(text, "%15s %15s", first, second);
    if (kind == ApKind::ap_cq) return std::strcmp(first, "CQ") == 0;
    if (my_call == nullptr || std::strcmp(first, my_call) != 0) return false;
    if (kind == ApKind::ap_my_call) return true;
    return his_call != nullptr && std::strcmp(second, his_call) == 0;
}

}  // namespace bft8
