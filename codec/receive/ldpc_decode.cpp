#include "ldpc_decode.h"

#include "transmit/ldpc_tables.h"

namespace bft8 {

float tanh_rational(float x) {
    if (x < -4.97f) return -1.0f;
    if (x > 4.97f) return 1.0f;
    float x2 = x * x;
    return ((x2 + 105.0f) * x2 + 945.0f) * x / ((15.0f * x2 + 420.0f) * x2 + 945.0f);
}

float atanh_rational(float x) {
    float x2 = x * x;
    return ((64.0f * x2 - 735.0f) * x2 + 945.0f) * x / ((225.0f * x2 - 1050.0f) * x2 + 945.0f);
}

namespace {

constexpr int n_bits = ldpc_codeword_bits;
constexpr int n_checks = ldpc_parity_bits;

// Messages of one decode: check-to-bit in log domain, per bit in bit_checks order; bit-to-check in
// tanh domain, per check in check_members order.
struct Messages {
    float to_bit[n_bits][3];
    float to_check[n_checks][7];
};

// Hard decisions from the metrics and the incoming messages; returns whether any decision is 1.
bool decide(const float* metrics, const Messages& msg, uint8_t* decisions) {
    bool any_one = false;
    for (int n = 0; n < n_bits; ++n) {
        float total = metrics[n] + msg.to_bit[n][0] + msg.to_bit[n][1] + msg.to_bit[n][2];
        decisions[n] = total > 0.0f ? 1 : 0;
        any_one = any_one || decisions[n] != 0;
    }
    return any_one;
}

int count_unsatisfied(const uint8_t* decisions) {
    int count = 0;
    for (int m = 0; m < n_checks; ++m) {
        uint8_t parity = 0;
        for (int i = 0; i < check_weights[m]; ++i) parity ^= decisions[check_members[m][i] - 1];
        count += parity;
    }
    return count;
}

void bit_to_check_pass(const float* metrics, Messages& msg) {
    for (int m = 0; m < n_checks; ++m) {
        for (int i = 0; i < check_weights[m]; ++i) {
            int n = check_members[m][i] - 1;
            float total = metrics[n];
            for (int k = 0; k < 3; ++k) {
                if (bit_checks[n][k] - 1 != m) total += msg.to_bit[n][k];
            }
            msg.to_check[m][i] = tanh_rational(-total / 2.0f);
        }
    }
}

void check_to_bit_pass(Messages& msg) {
    for (int n = 0; n < n_bits; ++n) {
        for (int k = 0; k < 3; ++k) {
            int m = bit_checks[n][k] - 1;
            float product = 1.0f;
            for (int i = 0; i < check_weights[m]; ++i) {
                if (check_members[m][i] - 1 != n) product *= msg.to_check[m][i];
            }
            msg.to_bit[n][k] = -2.0f * atanh_rational(product);
        }
    }
}

}  // namespace

void ldpc_belief_decode(const float metrics[174], int max_iterations, uint8_t decisions[174], int* unsatisfied) {
    Messages msg = {};
    int best = n_checks;
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        // The all-zero word satisfies every check but is never a message worth reporting.
        if (!decide(metrics, msg, decisions)) break;
        int count = count_unsatisfied(decisions);
        if (count < best) best = count;
        if (count == 0) break;
        if (iteration + 1 == max_iterations) break;  // the last passes would go unused
        bit_to_check_pass(metrics, msg);
        check_to_bit_pass(msg);
    }
    *unsatisfied = best;
}

}  // namespace bft8
