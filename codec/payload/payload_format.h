// The payload format shared by the packer and the unpacker: 77 bits, most significant bit first in
// 10 bytes (bit 0 is the 0x80 bit of byte 0, the three low bits of byte 9 stay 0), the type fields,
// the field layout of each message type and the reserved field values.
#pragma once

#include <cstdint>

namespace bft8 {

struct BitField {
    int position;  // first (most significant) bit
    int width;
};

constexpr BitField field_i3 = {74, 3};
constexpr BitField field_n3 = {71, 3};  // meaningful when i3 is 0

// Standard message (i3 1, or 2 when a callsign carries "/P").
constexpr BitField field_call1 = {0, 28};
constexpr BitField field_call1_suffix = {28, 1};
constexpr BitField field_call2 = {29, 28};
constexpr BitField field_call2_suffix = {57, 1};
constexpr BitField field_r_flag = {58, 1};
constexpr BitField field_grid_report = {59, 15};

// Compound-callsign message (i3 4).
constexpr BitField field_hashed_call = {0, 12};
constexpr BitField field_full_call = {12, 58};
constexpr BitField field_hashed_second = {70, 1};
constexpr BitField field_ack = {71, 2};
constexpr BitField field_cq_flag = {73, 1};

constexpr int i3_free_text_or_telemetry = 0;
constexpr int i3_standard = 1;
constexpr int i3_standard_portable = 2;  // the suffix flags mean "/P" instead of "/R"
constexpr int i3_compound = 4;
constexpr int n3_free_text = 0;
constexpr int n3_telemetry = 5;

// Values of a 28-bit callsign field.
constexpr uint32_t call_value_de = 0;
constexpr uint32_t call_value_qrz = 1;
constexpr uint32_t call_value_cq = 2;
constexpr uint32_t call_value_cq_number = 3;       // + 000..999
constexpr uint32_t call_value_cq_letters = 1003;   // + up to four letters in base 27
constexpr uint32_t call_value_unused = 532444;     // up to the hashed range: never written
constexpr uint32_t call_value_hashed = 2063592;    // + hash22
constexpr uint32_t call_value_standard = 6257896;  // + standard callsign value

// Values of the 15-bit grid and report field: 0..32399 are grid squares (32400 shows as AA00), then
constexpr uint16_t report_value_none = 32401;
constexpr uint16_t report_value_rrr = 32402;
constexpr uint16_t report_value_rr73 = 32403;
constexpr uint16_t report_value_73 = 32404;
constexpr uint16_t report_value_lowest = 32405;  // report -30
constexpr uint16_t report_value_zero = 32435;
constexpr int report_min = -30;
constexpr int report_max = 332;
constexpr uint16_t r_flag_bit = 0x8000;  // of grid_report_encode's 16-bit result

constexpr int text_digits = 13;       // free text: 13 base-42 digits in the 71-bit field
constexpr int full_call_digits = 11;  // compound message: up to 11 base-38 digits
constexpr int field71_bytes = 9;      // a 71-bit field as a big-endian number, top bit clear

uint64_t get_field(const uint8_t payload[10], BitField field);
void put_field(uint8_t payload[10], BitField field, uint64_t value);  // low `width` bits of value

// Bits 0..70 to and from a 9-byte big-endian number.
void get_field71(const uint8_t payload[10], uint8_t number[field71_bytes]);
void put_field71(uint8_t payload[10], const uint8_t number[field71_bytes]);

// number = number * factor + addend (modulo 2^72), with factor and addend 0..255.
void field71_multiply_add(uint8_t number[field71_bytes], int factor, int addend);

// number = number / divisor, returning the remainder; divisor 1..255.
int field71_divide(uint8_t number[field71_bytes], int divisor);

}  // namespace bft8
