#include "contact.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "soft.h"
#include "frame/tones.h"
#include "soft_coherent.h"
#include "payload/payload_format.h"

namespace bft8 {

namespace {

constexpr int two_call_bits = 58;
constexpr int type_first_bit = 74;  // the three type bits of a standard message
constexpr int data_symbols = 58;
constexpr int highest_report = 49;
constexpr float ratio_variance = 7.0f / 9.0f;
constexpr int max_free_outside = 3;
// Grids the exchange search hands over, closest on the free bits first, to be scored on the free
// symbols: the grid sent was not always the closest on the bits, and a wrong grid then stood alone.
constexpr int contact_grids = 8;
// By rank (a reply, a report, a grid): the larger the set a message was chosen from, the higher
// noise reaches. The grids scored are the closest of 32,400 to the received bits, so a wrong one
// fitted to noise can stand well above a weak sent report or grid: it must beat the runner-up
// clearly (wrong grids chosen over a weak sent message won by 0.8 to 1.65).
constexpr float min_free_z[3] = {4.5f, 5.0f, 6.5f};
constexpr float min_sum_z[3] = {10.7f, 12.1f, 13.0f};
constexpr float min_margin[3] = {0.5f, 0.5f, 1.7f};
// In a frame of amplitude a per free tone (in the projections' units) a message's log-likelihood is
// a times its summed projections, so the chosen message is e^(a root F (z - runner_up)) times as
// likely as the runner-up, whatever the symbols they differ in; the chosen one's own score z
// estimates a root F. A wrong message of the contact believed in place of a weak sent one had odds
// of e^7.9 (a report for RR73 at -28 dB); the right ones at -29 to -27 dB mostly more than e^12.
constexpr float min_log_odds[3] = {10.0f, 10.0f, 14.0f};
// The fixed symbols' score a decision needs: this share of what a frame of the free score's strength
// gives them, less a slack for the spread of a weak frame's fixed score (a weak sent frame's fixed
// score stood at or above the whole expectation in every one seen).
constexpr float fixed_share = 0.5f;
constexpr float fixed_slack = 1.0f;
// The tone-power ratio of a symbol's tone in 8: its noise power per tone, in the free projections'
// units (one unit along each of the two axes), and the ratio's mean rise over noise per symbol.
constexpr float tone_noise_power = 2.0f;
// Tone medians this far apart (3 dB) come from the noise's shape, not from the scatter of white
// noise's.
constexpr float tone_slope_ratio = 2.0f;

// The highest score offered, its index, and the highest of the others.
struct BestTwo {
    float best = -1e30f;
    float second = -1e30f;
    int index = -1;
    void offer(float z, int i) {
        if (z > best) {
            second = best;
            best = z;
            index = i;
        } else if (z > second) {
            second = z;
        }
    }
};

// The message of the contact with that exchange.
void message_of(const uint8_t both_calls_payload[10], bool roger, uint32_t field, ContactMessage* m) {
    std::memcpy(m->payload, both_calls_payload, sizeof m->payload);
    put_field(m->payload, field_r_flag, roger ? 1 : 0);
    put_field(m->payload, field_grid_report, field);
    ft8_tones_from_payload(m->payload, m->tones);
}

// Each used symbol's tone powers over an eighth of their sum: bounded by 8, of mean 1 and variance
// 7/9 in noise, whatever the noise power; false when no used symbol holds power.
bool symbol_ratios(const SymbolSpectra& spectra, bool use[ft8_symbol_count],
                   float ratio[ft8_symbol_count][trig_tone_count], int* used) {
    *used = 0;
    for (int s = 0; s < ft8_symbol_count; ++s) {
        float total = 0.0f;
        for (int t = 0; t < trig_tone_count; ++t) {
            const kiss_fft_cpx z = spectra.tones[s][t];
            ratio[s][t] = z.r * z.r + z.i * z.i;
            total += ratio[s][t];
        }
        use[s] = use[s] && total > 0.0f && std::isfinite(total);
        if (!use[s]) continue;
        for (int t = 0; t < trig_tone_count; ++t) ratio[s][t] *= 8.0f / total;
        ++*used;
    }
    return *used > 0;
}

// The sum over the used symbols of each one's value at the message's tone.
float free_score(const float value[ft8_symbol_count][trig_tone_count], const bool use[ft8_symbol_count],
                 const uint8_t tones[ft8_symbol_count]) {
    float score = 0.0f;
    for (int s = 0; s < ft8_symbol_count; ++s)
        if (use[s]) score += value[s][tones[s]];
    return score;
}

// The free symbols against a phase reference fitted to the known symbols alone (the Costas arrays
// and the symbols the callsigns fix: 40 tones certain): each tone's amplitude projected on the
// reference, in units of the noise's spread along it, and the codeword bits' log-likelihoods the
// projections give. The reference takes nothing from the free symbols, so in noise every projection
// there is Gaussian of unit spread whatever the reference is, and a message's summed projections
// over its F free tones have spread root F; a frame's sent tones add their amplitude in phase, which
// tells the messages apart better than the tone powers do.
struct CoherentFree {
    float x[ft8_symbol_count][trig_tone_count];
    float soft[ldpc_codeword_bits];  // normalised as the deep decoder's sets are
};

bool coherent_free(const Ft8Contact& contact, const CandidateSignal& candidate, const bool use[ft8_symbol_count],
                   CoherentFree* out) {
    SymbolSpectra aligned;
    symbol_phases_align(*candidate.spectra, candidate.tone_offset, &aligned);
    ToneBeliefs beliefs;
    for (int s = 0; s < ft8_symbol_count; ++s)
        for (int t = 0; t < trig_tone_count; ++t)
            beliefs.p[s][t] = contact.fixed[s] && t == contact.fixed_tones[s] ? 1.0f : 0.0f;
    PhaseReference reference{};
    phase_reference_fit(aligned, beliefs, ft8_symbol_count, &reference);
    const float noise = reference.noise_power;
    if (!(noise > 0.0f) || !std::isfinite(noise)) return false;
    for (int s = 0; s < ft8_symbol_count; ++s) {
        const kiss_fft_cpx g = reference.gain[s];
        const float spread = std::sqrt((g.r * g.r + g.i * g.i) * noise / 2.0f);
        for (int t = 0; t < trig_tone_count; ++t) {
            out->x[s][t] = 0.0f;
            if (!use[s] || !(spread > 0.0f) || !std::isfinite(spread)) continue;
            const float turn = reference.tone_turn * (static_cast<float>(t) - 3.5f);
            const float c = std::cos(turn);
            const float si = std::sin(turn);
            const float hr = c * g.r - si * g.i;
            const float hi = si * g.r + c * g.i;
            const kiss_fft_cpx z = aligned.tones[s][t];
            const float x = (hr * z.r + hi * z.i) / spread;
            out->x[s][t] = std::isfinite(x) ? x : 0.0f;
        }
    }
    coherent_llrs(aligned, reference, out->soft, nullptr);
    metrics_normalize(out->soft);
    return true;
}

// The grid messages the exchange search finds closest on the free bits, at most contact_grids.
int closest_grids(const Ft8Contact& contact, const ExchangeCodes& codes, const float coherent[ldpc_codeword_bits],
                  ContactMessage grid[contact_grids]) {
    float soft[ldpc_codeword_bits];
    std::memcpy(soft, coherent, sizeof soft);
    for (int i = 0; i < data_symbols; ++i) {
        if (!contact.fixed[ft8_frame_symbol(i)]) continue;
        for (int b = 3 * i; b < 3 * i + 3; ++b) soft[b] = 0.0f;
    }
    uint8_t payloads[contact_grids][10];
    const int found = exchange_closest(codes, soft, exchange_grids, contact_grids, payloads);
    for (int g = 0; g < found; ++g) {
        std::memcpy(grid[g].payload, payloads[g], sizeof grid[g].payload);
        ft8_tones_from_payload(grid[g].payload, grid[g].tones);
    }
    return found;
}

int bit_of(const uint8_t payload[payload_bytes], int k) { return (payload[k / 8] >> (7 - k % 8)) & 1; }

// A message's score in noise standard deviations.
struct Normaliser {
    float count;  // free symbols
    float z(float score) const { return (score - count) / std::sqrt(count * ratio_variance); }
};

}  // namespace

unsigned contact_expected(int state) {
    switch (static_cast<ContactState>(state)) {
        case ContactState::called_cq: return exchange_grids;
        case ContactState::sent_grid: return exchange_reports;
        case ContactState::sent_report: return exchange_roger_reports;
        case ContactState::sent_roger_report: return exchange_replies;
        case ContactState::sent_rr73: return exchange_73;
        default: return exchange_grids | exchange_reports | exchange_roger_reports | exchange_replies;
    }
}

void ft8_contact_build(const uint8_t both_calls_payload[10], int state, int max_candidates, Ft8Contact* contact) {
    contact->ready = true;
    std::memcpy(contact->calls_payload, both_calls_payload, sizeof contact->calls_payload);
    contact->expected = contact_expected(state);
    contact->search.count = 0;
    ft8_search_add(&contact->search, both_calls_payload, two_call_bits, max_candidates);
    std::fill(contact->fixed, contact->fixed + ft8_symbol_count, false);
    const TonePattern& fixed = contact->search.templates[0].pattern;
    ft8_tones_from_payload(both_calls_payload, contact->fixed_tones);
    for (int j = 0; j < fixed.count; ++j) contact->fixed[fixed.symbol[j]] = true;
    const unsigned expected = contact->expected;
    int n = 0;
    const unsigned reply_kinds[3] = {exchange_rrr, exchange_rr73, exchange_73};
    for (int r = 0; r < 3; ++r)
        if (expected & reply_kinds[r])
            message_of(both_calls_payload, false, report_value_rrr + static_cast<uint32_t>(r), &contact->messages[n++]);
    contact->reply_count = n;
    for (uint32_t field = report_value_lowest; field <= report_value_zero + highest_report; ++field) {
        if (expected & exchange_reports) message_of(both_calls_payload, false, field, &contact->messages[n++]);
        if (expected & exchange_roger_reports) message_of(both_calls_payload, true, field, &contact->messages[n++]);
    }
    contact->message_count = n;
    for (int r = 0; r < contact->reply_count; ++r)
        ft8_search_add(&contact->search, contact->messages[r].payload, payload_bits, max_candidates);
}

namespace {

// Noise whose power changes across the eight tones (the skirt of a receiver's filter) lifts the
// scores of whichever messages keep to the tones where it is strongest: at the passband's edges
// grids of the contact came out of noise alone (10 in 100 slots). So each tone is scaled by the root
// of its median power over the frame's symbols, which a frame's own tones, on about one symbol in
// eight, hardly move. Symbols outside the audio (zero) are left out; with a tone without power the
// spectra stay as they are.
void whiten_tones(const SymbolSpectra& in, SymbolSpectra* out) {
    *out = in;
    float median[trig_tone_count];
    float lowest = HUGE_VALF, highest = 0.0f;
    for (int t = 0; t < trig_tone_count; ++t) {
        float power[ft8_symbol_count];
        int n = 0;
        for (int s = 0; s < ft8_symbol_count; ++s) {
            const kiss_fft_cpx z = in.tones[s][t];
            const float p = z.r * z.r + z.i * z.i;
            if (p > 0.0f && std::isfinite(p)) power[n++] = p;
        }
        if (n == 0) return;
        std::nth_element(power, power + n / 2, power + n);
        median[t] = power[n / 2];
        lowest = std::min(lowest, median[t]);
        highest = std::max(highest, median[t]);
    }
    // In white noise the medians of 79 symbols scatter by some 15 %, and scaling by them moved weak
    // frames' scores enough to lose a whole reply at -27.5 dB: only a slope the scatter cannot make
    // is taken out.
    if (!(highest < HUGE_VALF) || !(highest > tone_slope_ratio * lowest)) return;
    for (int t = 0; t < trig_tone_count; ++t) {
        const float scale = 1.0f / std::sqrt(median[t]);
        if (!std::isfinite(scale)) continue;
        for (int s = 0; s < ft8_symbol_count; ++s) {
            out->tones[s][t].r *= scale;
            out->tones[s][t].i *= scale;
        }
    }
}

// A candidate's free symbols projected on the phase reference of its known ones, and the fixed
// symbols' evidence: what every message of the contact is scored from.
struct CandidateScores {
    bool use[ft8_symbol_count];  // the free symbols the audio holds
    float spread;                // root of their count
    float fixed_z;
    int free_count, fixed_count;
    CoherentFree coherent;
    float of(const uint8_t tones[ft8_symbol_count]) const { return free_score(coherent.x, use, tones) / spread; }
};

bool candidate_scores(const Ft8Contact& contact, const CandidateSignal& given, CandidateScores* out) {
    SymbolSpectra whitened;
    whiten_tones(*given.spectra, &whitened);
    CandidateSignal candidate = given;
    candidate.spectra = &whitened;
    // The free symbols the audio holds (outside it their tones are silent).
    float free_ratio[ft8_symbol_count][trig_tone_count];
    for (int s = 0; s < ft8_symbol_count; ++s) out->use[s] = !contact.fixed[s];
    int free_count = 0;
    if (!symbol_ratios(*candidate.spectra, out->use, free_ratio, &free_count)) return false;
    // With few free symbols in the audio some message of the many fits them by chance: the test
    // counts on the frame being inside.
    int all_free = 0;
    for (int s = 0; s < ft8_symbol_count; ++s) all_free += contact.fixed[s] ? 0 : 1;
    if (free_count < all_free - max_free_outside) return false;
    // The symbols the callsigns fix: the evidence that a frame of the contact is there at all.
    bool fixed_use[ft8_symbol_count];
    float fixed_ratio[ft8_symbol_count][trig_tone_count];
    for (int s = 0; s < ft8_symbol_count; ++s) fixed_use[s] = contact.fixed[s];
    int fixed_count = 0;
    if (!symbol_ratios(*candidate.spectra, fixed_use, fixed_ratio, &fixed_count)) return false;
    out->fixed_z =
            Normaliser{static_cast<float>(fixed_count)}.z(free_score(fixed_ratio, fixed_use, contact.fixed_tones));
    out->spread = std::sqrt(static_cast<float>(free_count));
    out->free_count = free_count;
    out->fixed_count = fixed_count;
    // Each message by its tones' projections on the phase reference, in noise standard deviations.
    return coherent_free(contact, candidate, out->use, &out->coherent);
}

// The best of the contact's messages at the candidate and the runner-up; false when there is
// nothing to score.
bool best_message(const Ft8Contact& contact, const ExchangeCodes& codes, const CandidateScores& scores,
                  ContactDecision* decision) {
    const bool grids = (contact.expected & exchange_grids) != 0;
    // The contact's messages are numbered first, the grids after them.
    BestTwo top;
    for (int m = 0; m < contact.message_count; ++m) top.offer(scores.of(contact.messages[m].tones), m);
    ContactMessage grid[contact_grids];
    const int grid_count = grids && codes.ready ? closest_grids(contact, codes, scores.coherent.soft, grid) : 0;
    for (int g = 0; g < grid_count; ++g) top.offer(scores.of(grid[g].tones), contact.message_count + g);
    if (top.index < 0) return false;
    const bool is_grid = top.index >= contact.message_count;
    const uint8_t* payload =
            is_grid ? grid[top.index - contact.message_count].payload : contact.messages[top.index].payload;
    std::memcpy(decision->payload, payload, sizeof decision->payload);
    decision->z = top.best;
    decision->runner_up = top.second;
    decision->fixed_z = scores.fixed_z;
    decision->rank = is_grid ? 2 : (top.index < contact.reply_count ? 0 : 1);
    decision->free_symbols = scores.free_count;
    decision->fixed_symbols = scores.fixed_count;
    return true;
}

}  // namespace

bool ft8_contact_score(const Ft8Contact& contact, const ExchangeCodes& codes, const CandidateSignal& candidate,
                       ContactDecision* decision) {
    const bool grids = (contact.expected & exchange_grids) != 0;
    if (!contact.ready || (contact.message_count < 1 && !grids)) return false;
    CandidateScores scores;
    return candidate_scores(contact, candidate, &scores) && best_message(contact, codes, scores, decision);
}

bool ft8_contact_message(const Ft8Contact& contact, const uint8_t payload[payload_bytes]) {
    if (!contact.ready) return false;
    for (int k = 0; k < two_call_bits; ++k)
        if (bit_of(payload, k) != bit_of(contact.calls_payload, k)) return false;
    for (int k = type_first_bit; k < payload_bits; ++k)
        if (bit_of(payload, k) != bit_of(contact.calls_payload, k)) return false;
    return true;
}

unsigned contact_kind_of(const uint8_t payload[payload_bytes]) {
    const uint64_t value = get_field(payload, field_grid_report);
    const bool roger = get_field(payload, field_r_flag) != 0;
    if (value >= report_value_lowest) return roger ? exchange_roger_reports : exchange_reports;
    if (roger) return 0;  // a grid or a reply with R: none of the kinds
    if (value < report_value_none) return exchange_grids;
    if (value == report_value_none) return exchange_blank;
    if (value == report_value_rrr) return exchange_rrr;
    if (value == report_value_rr73) return exchange_rr73;
    return exchange_73;
}

bool ft8_contact_unexpected(const Ft8Contact& contact, const uint8_t payload[payload_bytes]) {
    return contact.expected != contact_expected(static_cast<int>(ContactState::none)) &&
           ft8_contact_message(contact, payload) && (contact_kind_of(payload) & contact.expected) == 0;
}

bool ft8_contact_contradicts(const Ft8Contact& contact, const ExchangeCodes& codes, const CandidateSignal& candidate,
                             const uint8_t payload[payload_bytes]) {
    if (!ft8_contact_message(contact, payload)) return false;
    CandidateScores scores;
    ContactDecision best;
    if (!candidate_scores(contact, candidate, &scores) || !best_message(contact, codes, scores, &best)) return false;
    if (std::memcmp(best.payload, payload, payload_bytes) == 0) return false;
    uint8_t tones[ft8_symbol_count];
    ft8_tones_from_payload(payload, tones);
    return best.z > scores.of(tones);
}

namespace {

// The fixed symbols' score of a frame whose free tones have the amplitude that a free score z over
// free_symbols gives (the score is amplitude x root F): with amplitude a, the sent tone's power
// ratio rises by 7 a^2 / (a^2 + 8 x noise) per symbol over noise's 1, in units of the ratio's spread.
float fixed_z_expected(float z, int free_symbols, int fixed_symbols) {
    if (free_symbols < 1 || fixed_symbols < 1 || !(z > 0.0f)) return 0.0f;
    const float a2 = z * z / static_cast<float>(free_symbols);
    const float rise = 7.0f * a2 / (a2 + 8.0f * tone_noise_power);
    const float f = static_cast<float>(fixed_symbols);
    return f * rise / std::sqrt(f * ratio_variance);
}

}  // namespace

bool ft8_contact_believed(const ContactDecision& d) {
    if (d.rank < 0 || d.rank > 2) return false;
    const float fixed_needed = fixed_share * fixed_z_expected(d.z, d.free_symbols, d.fixed_symbols) - fixed_slack;
    return d.z >= min_free_z[d.rank] && d.z + d.fixed_z >= min_sum_z[d.rank] &&
           d.z - d.runner_up >= min_margin[d.rank] && d.z * (d.z - d.runner_up) >= min_log_odds[d.rank] &&
           d.fixed_z >= fixed_needed;
}

}  // namespace bft8
