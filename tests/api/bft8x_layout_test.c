/* A program built against the first layouts of bft8x's growing structs (those of bft8x 2.0) keeps
 * working with this library: it declares the structs as that header had them, passes them with
 * their sizes, and must get what a program built against today's header gets, while the bytes after
 * its structs (where a newer layout's fields would be) are neither read nor written. Sizes that
 * name no layout are refused with BFT8X_E_VERSION and nothing is written. Plain C, as the oldest
 * programs that embed the library are. */
#include <bft8x.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#define RATE 12000
#define SLOT_SAMPLES (16 * RATE)
#define GUARD_BYTES 64
#define GUARD 0xA5 /* what the bytes after a struct hold, as garbage would */

/* The structs as bft8x 2.0 declared them. */
typedef struct {
    int size, protocol, sample_rate;
    float freq_min, freq_max;
    int decoder, effort;
    float start_time;
    int passes, time_budget_ms;
} config_2_0;

typedef struct {
    int size, passes, candidates, out_of_time, truncated;
} decode_info_2_0;

typedef struct {
    int size, i3, n3;
    char received[36];
    int words;
    char word[3][36];
    int call_fault[2], call_char[2], free_text_fault, free_text_char;
} text_info_2_0;

/* Each struct with garbage after it. */
typedef struct {
    config_2_0 config;
    unsigned char guard[GUARD_BYTES];
} guarded_config;

typedef struct {
    decode_info_2_0 info;
    unsigned char guard[GUARD_BYTES];
} guarded_info;

typedef struct {
    text_info_2_0 info;
    unsigned char guard[GUARD_BYTES];
} guarded_text_info;

static int failures;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

static int guard_intact(const unsigned char* guard) {
    for (int i = 0; i < GUARD_BYTES; ++i)
        if (guard[i] != GUARD) return 0;
    return 1;
}

static int untouched(const void* bytes, size_t count) {
    const unsigned char* p = bytes;
    for (size_t i = 0; i < count; ++i)
        if (p[i] != GUARD) return 0;
    return 1;
}

static float slot[SLOT_SAMPLES];

/* Two messages 0.5 s into seeded noise (a 32-bit linear congruential generator: no library needed). */
static void make_slot(void) {
    unsigned state = 12345u;
    for (int i = 0; i < SLOT_SAMPLES; ++i) {
        state = state * 1664525u + 1013904223u;
        slot[i] = 0.05f * ((float)(state >> 8) / 16777216.0f - 0.5f);
    }
    const char* texts[] = {"CQ AA1AA FN42", "AA1AA W9XYZ R-15"};
    static float wave[SLOT_SAMPLES];
    for (int t = 0; t < 2; ++t) {
        int n = bft8x_encode(NULL, texts[t], 0, 900.0f + 700.0f * t, RATE, BFT8X_FT8, wave, SLOT_SAMPLES, NULL);
        CHECK(n > 0);
        for (int i = 0; i < n && RATE / 2 + i < SLOT_SAMPLES; ++i) slot[RATE / 2 + i] += 0.2f * wave[i];
    }
}

/* The records of one decode by an object made from config, and the info in the 2.0 layout. */
static int decode_with(const void* config, bft8x_record* records, guarded_info* info) {
    bft8x_decoder* decoder = NULL;
    int rc = bft8x_decoder_create((const bft8x_config*)config, &decoder);
    CHECK(rc == BFT8X_OK);
    if (rc != BFT8X_OK) return rc;
    memset(info, GUARD, sizeof *info);
    info->info.size = (int)sizeof info->info;
    int n = bft8x_decode(decoder, slot, SLOT_SAMPLES, records, BFT8X_MAX_RECORDS, (bft8x_decode_info*)&info->info);
    bft8x_decoder_destroy(decoder);
    return n;
}

static void old_config_decodes_as_a_new_one(void) {
    guarded_config old;
    memset(&old, GUARD, sizeof old);
    CHECK(bft8x_config_init_sized((bft8x_config*)&old.config, (int)sizeof old.config, BFT8X_FT8) == BFT8X_OK);
    CHECK(guard_intact(old.guard));
    CHECK(old.config.size == (int)sizeof old.config);
    CHECK(old.config.protocol == BFT8X_FT8 && old.config.effort == 3 && old.config.passes == 4);
    old.config.passes = 2;

    bft8x_config current;
    bft8x_config_init(&current, BFT8X_FT8);
    current.passes = 2;

    static bft8x_record old_records[BFT8X_MAX_RECORDS], current_records[BFT8X_MAX_RECORDS];
    guarded_info old_info, current_info;
    int n_old = decode_with(&old.config, old_records, &old_info);
    int n_current = decode_with(&current, current_records, &current_info);
    CHECK(n_old == 2);
    CHECK(n_old == n_current);
    for (int i = 0; i < n_old && i < n_current; ++i) {
        CHECK(strcmp(old_records[i].text, current_records[i].text) == 0);
        CHECK(old_records[i].freq == current_records[i].freq && old_records[i].snr == current_records[i].snr);
    }
    CHECK(guard_intact(old_info.guard));
    CHECK(old_info.info.size == (int)sizeof old_info.info);
    CHECK(old_info.info.passes >= 1 && old_info.info.passes <= 2);
    CHECK(old_info.info.passes == current_info.info.passes);
    CHECK(old_info.info.candidates == current_info.info.candidates);
    CHECK(old_info.info.out_of_time == 0 && old_info.info.truncated == 0);
}

static void old_text_info_is_filled(void) {
    guarded_text_info old;
    memset(&old, GUARD, sizeof old);
    old.info.size = (int)sizeof old.info;
    CHECK(bft8x_describe_text("CQ DX K1ABC FN42", (bft8x_text_info*)&old.info) == BFT8X_OK);
    CHECK(guard_intact(old.guard));
    CHECK(old.info.i3 == 1 && old.info.words == 3 && strcmp(old.info.word[0], "CQ DX") == 0);
    CHECK(strcmp(old.info.received, "CQ DX K1ABC FN42") == 0);
}

/* Sizes that name no layout: too small for the first, or larger than the library's own. */
static void nonsense_sizes_are_refused(void) {
    const int own[] = {bft8x_struct_size(BFT8X_STRUCT_CONFIG), bft8x_struct_size(BFT8X_STRUCT_DECODE_INFO),
                       bft8x_struct_size(BFT8X_STRUCT_TEXT_INFO)};
    const int first[] = {(int)sizeof(config_2_0), (int)sizeof(decode_info_2_0), (int)sizeof(text_info_2_0)};
    for (int s = 0; s < 3; ++s) {
        CHECK(own[s] >= first[s]);
        const int sizes[] = {INT_MIN, -1, 0, 1, 4, first[s] - 4, first[s] - 1, own[s] + 1, own[s] + 4, INT_MAX};
        for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
            static unsigned char bytes[4096];
            memset(bytes, GUARD, sizeof bytes);
            memcpy(bytes, &sizes[k], sizeof sizes[k]);
            int rc = 0;
            if (s == 0) {
                rc = bft8x_config_init_sized((bft8x_config*)bytes, sizes[k], BFT8X_FT8);
                CHECK(untouched(bytes + sizeof(int), sizeof bytes - sizeof(int)));
                bft8x_decoder* decoder = NULL;
                CHECK(bft8x_decoder_create((const bft8x_config*)bytes, &decoder) == BFT8X_E_VERSION);
                CHECK(decoder == NULL);
            } else if (s == 1) {
                bft8x_config config;
                bft8x_config_init(&config, BFT8X_FT8);
                bft8x_decoder* decoder = NULL;
                CHECK(bft8x_decoder_create(&config, &decoder) == BFT8X_OK);
                bft8x_record record;
                rc = bft8x_decode(decoder, slot, SLOT_SAMPLES, &record, 1, (bft8x_decode_info*)bytes);
                bft8x_decoder_destroy(decoder);
            } else {
                rc = bft8x_describe_text("CQ AA1AA FN42", (bft8x_text_info*)bytes);
            }
            if (rc != BFT8X_E_VERSION) fprintf(stderr, "struct %d, size %d: %d\n", s, sizes[k], rc);
            CHECK(rc == BFT8X_E_VERSION);
            CHECK(untouched(bytes + sizeof(int), sizeof bytes - sizeof(int)));
        }
    }
    CHECK(bft8x_struct_size(BFT8X_STRUCT_RECORD) == (int)sizeof(bft8x_record));
    CHECK(bft8x_struct_size(-1) == BFT8X_E_ARGUMENT && bft8x_struct_size(4) == BFT8X_E_ARGUMENT);
}

int main(void) {
    make_slot();
    old_config_decodes_as_a_new_one();
    old_text_info_is_filled();
    nonsense_sizes_are_refused();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
