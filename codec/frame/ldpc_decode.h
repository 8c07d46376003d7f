// Belief-propagation (sum-product) decoder of the LDPC (174,91) code shared by FT8 and FT4.
#pragma once

#include <cstdint>

namespace bft8 {

// Rational approximations that keep transcendental functions out of the message loop.
// tanh_rational is clamped to -1 / +1 beyond |x| > 4.97; atanh_rational is not clamped.
float tanh_rational(float x);
float atanh_rational(float x);

// metrics: 174 soft values in codeword order, positive favouring bit 1. Writes the 174 decisions (0 or
// 1) of the last iteration that made them and sets *unsatisfied to 0 when they form a codeword,
// else to the fewest unsatisfied checks seen in any iteration (83 when none was counted). With
// max_iterations < 1 the decisions are not written. With give_up_early a run that still leaves many
// checks unsatisfied after its first iterations stops there (ldpc_decode.cpp says where): it would
// almost never reach a codeword in the iterations left, and most runs of a search are of that kind.
void ldpc_belief_decode(const float metrics[174], int max_iterations, uint8_t decisions[174], int* unsatisfied,
                        bool give_up_early = false);

// As ldpc_belief_decode, and writes each bit's posterior log-likelihood ratio when decoding stopped (its
// metric plus the messages of its three checks; the metric itself when nothing ran): what belief
// propagation believes of every bit although the decisions did not form a codeword.
void ldpc_belief_posterior(const float metrics[174], int max_iterations, uint8_t decisions[174], int* unsatisfied,
                           float posterior[174]);

}  // namespace bft8
