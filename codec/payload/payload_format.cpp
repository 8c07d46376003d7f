/*
 * Moves numbers in and out of a bit-packed payload one bit at a time, so that a field may start
 * and end anywhere within a byte. Fields of up to 64 bits travel as integers. The 71-bit field
 * travels as a 9-byte number, which the multiply and divide steps build up or take apart digit by
 * digit.
 */
#include "payload_format.h"

namespace bft8 {

namespace {

constexpr int field71_width = 71;

int get_bit(const uint8_t payload[10], int bit) { return (payload[bit / 8] >> (7 - bit % 8)) & 1; }

// Clears as well as sets, so a field can be overwritten without zeroing the payload first.
void put_bit(uint8_t payload[10], int bit, int value) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    payload[bit / 8] = static_cast<uint8_t>(value ? payload[bit / 8] | mask : payload[bit / 8] & ~mask);
}

}  // namespace

uint64_t get_field(const uint8_t payload[10], BitField field) {
    uint64_t value = 0;
    for (int bit = field.position; bit < field.position + field.width; ++bit)
        value = (value << 1) | static_cast<uint64_t>(get_bit(payload, bit));
    return value;
}

void put_field(uint8_t payload[10], BitField field, uint64_t value) {
    for (int i = 0; i < field.width; ++i)
        put_bit(payload, field.position + field.width - 1 - i, static_cast<int>((value >> i) & 1u));
}

// Payload bit i is bit v = 70 - i of the number, found in byte 8 - v / 8 of its 9 bytes.
void get_field71(const uint8_t payload[10], uint8_t number[field71_bytes]) {
    for (int k = 0; k < field71_bytes; ++k) number[k] = 0;
    for (int i = 0; i < field71_width; ++i) {
        const int v = field71_width - 1 - i;
        if (get_bit(payload, i)) number[8 - v / 8] = static_cast<uint8_t>(number[8 - v / 8] | (1u << (v % 8)));
    }
}

void put_field71(uint8_t payload[10], const uint8_t number[field71_bytes]) {
    for (int i = 0; i < field71_width; ++i) {
        const int v = field71_width - 1 - i;
        put_bit(payload, i, (number[8 - v / 8] >> (v % 8)) & 1);
    }
}

void field71_multiply_add(uint8_t number[field71_bytes], int factor, int addend) {
    unsigned carry = static_cast<unsigned>(addend);
    for (int k = field71_bytes - 1; k >= 0; --k) {
        // At most 255 * 255 + 255 = 65280, so the carry never exceeds 255.
        const unsigned product = number[k] * static_cast<unsigned>(factor) + carry;
        number[k] = static_cast<uint8_t>(product & 0xFFu);
        carry = product >> 8;
    }
}

int field71_divide(uint8_t number[field71_bytes], int divisor) {
    unsigned remainder = 0;
    for (int k = 0; k < field71_bytes; ++k) {
        // The remainder is below the divisor, so current is below 256 * divisor and the quotient
        // fits one byte.
        const unsigned current = (remainder << 8) | number[k];
        number[k] = static_cast<uint8_t>(current / static_cast<unsigned>(divisor));
        remainder = current % static_cast<unsigned>(divisor);
    }
    return static_cast<int>(remainder);
}

}  // namespace bft8
