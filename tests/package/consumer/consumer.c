/* A program that uses both installed libraries the way an application would: the six plain exports
 * of bft8.h and a decoder object of bft8x.h. It encodes one message into a silent FT8 slot, decodes
 * it, and prints the library version and the decoded text. */
#include <bft8.h>
#include <bft8x.h>
#include <stdio.h>
#include <string.h>

#define RATE 12000
#define SLOT_SAMPLES (16 * RATE)

static float slot[SLOT_SAMPLES];

int main(void) {
    const char* text = "CQ AA1AA FN42";
    if (bft8_check(text) != 1) {
        fprintf(stderr, "bft8_check refused %s\n", text);
        return 1;
    }
    if (strcmp(bft8x_version(), BFT8X_VERSION_STRING) != 0) {
        fprintf(stderr, "header %s, library %s\n", BFT8X_VERSION_STRING, bft8x_version());
        return 1;
    }
    int size = bft8x_encode_size(BFT8X_FT8, RATE);
    int n = size < 0 ? size : bft8x_encode(NULL, text, 0, 1500.0f, RATE, BFT8X_FT8, slot + RATE / 2, size, NULL);
    if (n < 0) {
        fprintf(stderr, "bft8x_encode: %s\n", bft8x_strerror(n));
        return 1;
    }

    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = RATE;
    bft8x_decoder* decoder = NULL;
    int rc = bft8x_decoder_create(&config, &decoder);
    if (rc < 0) {
        fprintf(stderr, "bft8x_decoder_create: %s\n", bft8x_strerror(rc));
        return 1;
    }
    bft8x_record records[BFT8X_MAX_RECORDS];
    int count = bft8x_decode(decoder, slot, SLOT_SAMPLES, records, BFT8X_MAX_RECORDS, NULL);
    bft8x_decoder_destroy(decoder);
    if (count != 1) {
        fprintf(stderr, "bft8x_decode gave %d records\n", count);
        return 1;
    }
    printf("%s %s\n", bft8x_version(), records[0].text);
    return 0;
}
