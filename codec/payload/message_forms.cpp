#include "message_forms.h"

namespace bft8 {

namespace {

constexpr int highest_heard_report = 49;  // the field reaches +332; no decoder reports above this

}  // namespace

// Ordered statistics yields the other forms (suffixes, a roger before a grid, contest and telemetry
// messages) from noise and near misses far more often than anyone sends them: measured, they were
// most of its wrong decodes and none of its right ones.
bool everyday_message_form(const uint8_t payload[payload_bytes]) {
    const uint64_t i3 = get_field(payload, field_i3);
    if (i3 == i3_compound) return true;
    if (i3 == i3_free_text_or_telemetry) return get_field(payload, field_n3) == n3_free_text;
    if (i3 != i3_standard) return false;
    if (get_field(payload, field_call1_suffix) != 0 || get_field(payload, field_call2_suffix) != 0) return false;
    const uint64_t value = get_field(payload, field_grid_report);
    if (value > report_value_zero + highest_heard_report) return false;
    const bool roger = get_field(payload, field_r_flag) != 0;
    return !roger || value >= report_value_lowest;
}

}  // namespace bft8
