/*
 * bft8x: the re-entrant FT8 and FT4 codec.
 *
 * bft8x is the library for programs that embed the codec: receivers that decode several bands at
 * once, skimmers, tools and language bindings. It is built from the same codec core as the six plain
 * exports of bft8.h, but keeps no process-wide state: everything that outlives a call (the callsign
 * table, the decoder settings, transform plans and working memory) belongs to a decoder object.
 *
 * Thread safety: different objects may be used from different threads at the same time; they share
 * nothing mutable. One object is used by one thread at a time: calls on the same object must not
 * overlap (streams, which run a thread of their own, state their own rules in their section).
 * Functions that take no object (bft8x_version, bft8x_strerror, bft8x_struct_size,
 * bft8x_config_init, bft8x_encode_size, bft8x_tones, bft8x_describe_text), and bft8x_pack,
 * bft8x_unpack and bft8x_encode given NULL for the object, may be called from any thread at any time. Calls that take an object (also bft8x_pack,
 * bft8x_unpack and bft8x_encode, which read and teach its callsign table) count as uses of it.
 *
 * Errors: every function that can fail returns a negative BFT8X_E_* code, named by bft8x_strerror.
 * The library never prints, never aborts and never keeps a pointer to a caller's buffer after a call.
 *
 * Texts are NUL-terminated 8-bit strings in capital letters (nothing folds case). Audio is mono,
 * 32-bit float. Times are seconds relative to the slot boundary (the UTC second at which a 15 s FT8
 * slot or a 7.5 s FT4 slot begins); a transmission sent on time starts 0.5 s after it, in
 * both modes.
 *
 * Example: decode one FT8 slot recorded at 48000 Hz, starting 0.2 s before the slot boundary.
 *
 *     bft8x_config config;
 *     bft8x_config_init(&config, BFT8X_FT8);
 *     config.sample_rate = 48000;
 *     config.start_time = -0.2f;
 *     bft8x_decoder *decoder = NULL;
 *     int rc = bft8x_decoder_create(&config, &decoder);
 *     if (rc < 0) { fprintf(stderr, "bft8x: %s\n", bft8x_strerror(rc)); return 1; }
 *     bft8x_set_calls(decoder, "K1ABC", NULL);
 *     bft8x_record records[BFT8X_MAX_RECORDS];
 *     int n = bft8x_decode(decoder, samples, num_samples, records, BFT8X_MAX_RECORDS, NULL);
 *     for (int i = 0; i < n; ++i)
 *         printf("%5.1f %5.2f %7.1f %s\n", records[i].snr, records[i].time, records[i].freq,
 *                records[i].text);
 *     bft8x_decoder_destroy(decoder);
 */
#ifndef BFT8X_H
#define BFT8X_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(BFT8X_BUILDING_LIBRARY)
#define BFT8X_EXPORT __declspec(dllexport)
#else
#define BFT8X_EXPORT __declspec(dllimport)
#endif
#else
#define BFT8X_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the library this header belongs to; the libraries, the tool and the Python package
 * share it. bft8x_version() gives the version of the library actually loaded. */
#define BFT8X_VERSION_MAJOR 2
#define BFT8X_VERSION_MINOR 0
#define BFT8X_VERSION_PATCH 0
#define BFT8X_VERSION_STRING "2.0.0"

/* "MAJOR.MINOR.PATCH" of the loaded library; a static string. */
BFT8X_EXPORT const char* bft8x_version(void);

/* ---- Result codes ---------------------------------------------------------------------------- */
#define BFT8X_OK 0
#define BFT8X_E_ARGUMENT (-1)  /* a null pointer, a size below its minimum or a value outside its range */
#define BFT8X_E_RATE (-2)      /* a sample rate the decoders or the encoder cannot work at */
#define BFT8X_E_NO_MEMORY (-3) /* working memory could not be obtained */
#define BFT8X_E_TEXT (-4)      /* a text that cannot be packed into any message (also empty or blank) */
#define BFT8X_E_TOO_SMALL (-5) /* an output buffer smaller than the result */
#define BFT8X_E_INEXACT (-6)   /* BFT8X_ENCODE_STRICT: the text would be received differently */
#define BFT8X_E_CALLSIGN (-7)  /* a callsign argument that is not a valid callsign */
#define BFT8X_E_PAYLOAD (-8)   /* a payload that does not unpack to a message */
/* A struct whose size field names no layout of this library: the program was built against a newer
 * bft8x, or the size was never set (see "Growing structs"). */
#define BFT8X_E_VERSION (-9)

/* A short English name of a result code ("no memory", ...); "unknown error" for any other value.
 * A static string. */
BFT8X_EXPORT const char* bft8x_strerror(int code);

/* ---- Constants ------------------------------------------------------------------------------- */
#define BFT8X_FT8 0
#define BFT8X_FT4 1

#define BFT8X_TEXT_SIZE 36             /* bytes of a text buffer that holds any message text and its NUL */
#define BFT8X_PAYLOAD_BYTES 10         /* 77 payload bits, most significant first, 3 zero bits at the end */
#define BFT8X_MAX_TONES 105            /* channel symbols of the longer frame (FT4; FT8 has 79) */
#define BFT8X_MAX_RECORDS 200          /* the most records one decode can produce */
#define BFT8X_CALLSIGN_CAPACITY 100000 /* callsigns one decoder object's table remembers */

/* Which decoder an object runs. */
#define BFT8X_DECODER_BEST 0  /* the strongest decoder the library has for the protocol */
#define BFT8X_DECODER_BASIC 1 /* the spectrogram decoder of bft8_decode (FT8 and FT4) */
#define BFT8X_DECODER_DEEP \
    2 /* FT8: the deep decoder of bft8_decode2 and its successors; FT4:
                                 the deep FT4 decoder (wide time search, coherent soft values) */

/* What a decode assumed beyond the signal (bft8x_record.ap). */
#define BFT8X_AP_NONE 0       /* decoded from the signal alone */
#define BFT8X_AP_MY_CALL 1    /* own callsign assumed as the first callsign */
#define BFT8X_AP_BOTH_CALLS 2 /* own callsign first and the worked station's second */
#define BFT8X_AP_REPLY 3      /* matched as a whole expected reply of the contact */
#define BFT8X_AP_CQ 4         /* assumed to be a CQ call (with or without a modifier) */
#define BFT8X_AP_PREDICTED 5  /* streams: matched as the next step of a contact heard in the slots
                                 before (bft8x_config.predictions) */

/* ---- Growing structs ------------------------------------------------------------------------- */
/* bft8x_config, bft8x_decode_info and bft8x_text_info begin with `size`: the bytes of the struct as
 * the calling program was compiled. Later versions of the library append fields at their ends, so a
 * program built against an older header of the same major version keeps working with a newer
 * library. The library reads and writes only the fields that lie wholly within size: fields of a
 * config beyond it take their defaults, fields of an output beyond it are not written.
 * bft8x_config_init sets the size; for an output struct the caller sets it before the call:
 *
 *     bft8x_decode_info info;
 *     info.size = sizeof info;
 *
 * A size smaller than the struct's first layout (that of bft8x 2.0), one that ends inside a field,
 * or one larger than the library's own layout (a program built against a newer bft8x, run on an
 * older one) is refused with BFT8X_E_VERSION, and nothing is read or written through the struct.
 * bft8x_record has no size field: it travels in arrays, and its layout changes only with the major
 * version. */

/* The structs of the interface, for bft8x_struct_size. */
#define BFT8X_STRUCT_CONFIG 0
#define BFT8X_STRUCT_DECODE_INFO 1
#define BFT8X_STRUCT_TEXT_INFO 2
#define BFT8X_STRUCT_RECORD 3

/* Bytes of the library's own (newest) layout of a struct, BFT8X_STRUCT_*: what sizeof gives in a
 * program built against the library's header. Bindings that lay the structs out themselves compare
 * it with their own. Returns BFT8X_E_ARGUMENT for any other value. */
BFT8X_EXPORT int bft8x_struct_size(int which);

/* ---- Decoder objects ------------------------------------------------------------------------- */

typedef struct bft8x_decoder bft8x_decoder;

/* What a decoder object is created from. Fill it with bft8x_config_init, then change fields. */
typedef struct bft8x_config {
    int size;           /* bytes of this struct as the program knows it (see "Growing structs"); set
                           by bft8x_config_init */
    int protocol;       /* BFT8X_FT8 or BFT8X_FT4 */
    int sample_rate;    /* Hz of the audio given to bft8x_decode: 6000..384000; resampled inside
                           where a decoder needs another rate */
    float freq_min;     /* lowest frequency of tone 0 searched, Hz (default 100) */
    float freq_max;     /* highest frequency of tone 0 searched, Hz (default 3100 for FT8 and FT4,
                           cut to what the sample rate allows) */
    int decoder;        /* BFT8X_DECODER_* (default BEST) */
    int effort;         /* 1..3: more candidates and passes with effort (default 3) */
    float start_time;   /* s: time of the first sample relative to the slot boundary (default 0);
                           negative when the audio starts before the boundary; -15..15 */
    int passes;         /* the most decoding passes over the audio, 1..8 (default 4). After each pass
                           every signal decoded is rebuilt from its message and subtracted, and the
                           next pass decodes what remains; passes end early when one finds nothing
                           new. With more than one pass the records' SNR, time and frequency are
                           measured on the rebuilt signals (the SNR against the noise left once the
                           decoded signals are gone) and the audio is decoded at 12000 Hz. 1 turns
                           subtraction off: one pass, the decoder's own estimates. */
    int time_budget_ms; /* wall-clock budget of one bft8x_decode call; 0 for none (default 0). It is
                           checked between the bounded steps of every stage that can take long
                           (resampling, each candidate, each pass), so a call returns within the
                           budget and one step (a few ms; more on a slow machine), plus the
                           measurement of the records the cut pass had found (about 2 ms each):
                           a record is delivered only once measured, budget or none */
    /* Fields below: appended after bft8x 2.0. */
    int predictions;    /* streams: 1 decodes each slot also with what the slots before predict
                           (BFT8X_AP_PREDICTED), 0 not (default 0); 0 or 1. Decoder objects ignore
                           it */
} bft8x_config;

/* Fills config with the defaults for protocol (any value other than BFT8X_FT4 acts as FT8), size
 * included. A macro over bft8x_config_init_sized that passes the size of the program's own header.
 * Returns as bft8x_config_init_sized. */
#define bft8x_config_init(config, protocol) bft8x_config_init_sized((config), (int)sizeof(bft8x_config), (protocol))

/* Writes the defaults for protocol into the first size bytes of config and size into config->size;
 * for bindings that lay bft8x_config out themselves (C programs use bft8x_config_init).
 *   config    out: size bytes.
 *   size      in: bytes of the caller's layout of bft8x_config.
 *   protocol  in: BFT8X_FT4, or any other value for FT8.
 * Returns BFT8X_OK, BFT8X_E_ARGUMENT (config NULL) or BFT8X_E_VERSION (size names no layout of this
 * library; nothing written). */
BFT8X_EXPORT int bft8x_config_init_sized(bft8x_config* config, int size, int protocol);

/* Creates a decoder object from config (read, not kept).
 *   config   in: see bft8x_config; must not be NULL.
 *   decoder  out: receives the new object, or NULL on failure.
 * Fields beyond config->size (fields of a newer layout than the program's) take their defaults.
 * Returns BFT8X_OK, BFT8X_E_ARGUMENT (NULL pointer, an unknown protocol or decoder, effort or passes
 * out of range, non-finite or empty frequency range, start_time out of range), BFT8X_E_VERSION
 * (config->size names no layout of this library), BFT8X_E_RATE (a sample rate outside
 * 6000..384000) or BFT8X_E_NO_MEMORY. The object starts with an empty callsign table and no own or
 * worked callsign.
 *
 * The callsign table remembers the BFT8X_CALLSIGN_CAPACITY callsigns heard most recently (decoded,
 * or met by bft8x_pack and bft8x_encode with this object) and forgets the least recently heard when
 * full, so a receiver can run for days. A hashed callsign is shown in full only when exactly one
 * remembered callsign has that hash; when none or several have it, "<...>" is shown, never a guess.
 * The table's memory (about 6 MB) is obtained here and never grows. */
BFT8X_EXPORT int bft8x_decoder_create(const bft8x_config* config, bft8x_decoder** decoder);

/* Releases an object and everything it owns. NULL is ignored. */
BFT8X_EXPORT void bft8x_decoder_destroy(bft8x_decoder* decoder);

/* Sets the own callsign and the callsign of the station being worked for later decodes; they turn on
 * the a-priori passes of the deep decoder. NULL or "" clears one. his_call without my_call is
 * refused. Both are checked as callsigns (capital letters, digits and "/", as the packer accepts).
 * Returns BFT8X_OK, BFT8X_E_ARGUMENT (decoder NULL, his_call without my_call) or BFT8X_E_CALLSIGN;
 * on failure the previous callsigns stay. */
BFT8X_EXPORT int bft8x_set_calls(bft8x_decoder* decoder, const char* my_call, const char* his_call);

/* Where the contact with the worked station stands, seen from the own station (bft8x_set_contact):
 * which of his messages to the own callsign come next. */
#define BFT8X_CONTACT_NONE 0              /* not known: every message of the contact (the default) */
#define BFT8X_CONTACT_CALLED_CQ 1         /* I called CQ: his call to me with his grid */
#define BFT8X_CONTACT_SENT_GRID 2         /* I answered with my grid: his report */
#define BFT8X_CONTACT_SENT_REPORT 3       /* I sent a report: his R and report */
#define BFT8X_CONTACT_SENT_ROGER_REPORT 4 /* I sent R and a report: his RRR, RR73 or 73 */
#define BFT8X_CONTACT_SENT_RR73 5         /* I sent RRR or RR73: his 73 */

/* Sets the state of the contact for later decodes. With both callsigns set (bft8x_set_calls), the
 * FT8 BEST decoder searches the slot for frames of the messages the state expects from his_call to
 * my_call, each on the symbols its callsigns (or the whole message) fix, and takes one only when it
 * stands out of noise on the symbols left free; fewer messages expected let weaker ones through at
 * the same rate of false decodes. BFT8X_CONTACT_NONE expects every message of the contact. The
 * passes on the frames found by the sync search are the same in every state. Such decodes carry
 * BFT8X_AP_REPLY (a whole reply) or BFT8X_AP_BOTH_CALLS. Other decoders and FT4 ignore the state.
 * Returns BFT8X_OK or BFT8X_E_ARGUMENT (decoder NULL, state not a BFT8X_CONTACT_* value); on failure
 * the previous state stays. */
BFT8X_EXPORT int bft8x_set_contact(bft8x_decoder* decoder, int state);

/* One decoded message. */
typedef struct bft8x_record {
    float snr;    /* dB in 2500 Hz */
    float time;   /* s: start of the transmission relative to the slot boundary */
    float freq;   /* Hz: frequency of tone 0 */
    int protocol; /* BFT8X_FT8 or BFT8X_FT4 */
    int decoder;  /* BFT8X_DECODER_BASIC or BFT8X_DECODER_DEEP: which one found it */
    int pass;     /* 1 for the first pass over the audio, 2 after one subtraction, ... */
    int ap;       /* BFT8X_AP_* */
    int i3, n3;   /* message type: i3 0..7, n3 0..7 (n3 0 unless i3 is 0) */
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    char text[BFT8X_TEXT_SIZE]; /* NUL-terminated message text */
} bft8x_record;

/* What a decode did beyond its records (optional output of bft8x_decode); the caller sets size. */
typedef struct bft8x_decode_info {
    int size;        /* in: sizeof(bft8x_decode_info), set by the caller (see "Growing structs") */
    int passes;      /* passes run */
    int candidates;  /* candidates examined over all passes */
    int out_of_time; /* 1 when the time budget ran out and the records are those found so far */
    int truncated;   /* 1 when more messages were decoded than max_records could hold */
    /* Fields below: what was done to the audio before decoding, and how complete the decode was. */
    int blanked;         /* samples set to 0 before decoding: non-finite ones, those far above the
                            slot's loud level (a click, a sound card's glitch), and bursts of static
                            far above the audio around them (counted at the decoders' rate); each
                            costs at most the symbols it touches */
    float dc_removed;    /* DC offset subtracted from the audio, in the audio's units; 0 for none */
    int gain_log2;       /* the audio was multiplied by 2^gain_log2 to bring its level into the range
                            the decoders work in (0 when it was in it): decodes do not depend on the
                            audio's scale, from 1e-6 to 1e6 (full scale 1.0 or 32768 alike) */
    int short_of_memory; /* 1 when working memory could not be obtained for a step and the decode
                            ran without it (the audio unrepaired, fewer passes, fewer candidates);
                            the records are those it found */
} bft8x_decode_info;

/* Decodes one slot.
 *   decoder      in/out: the object; its callsign table learns the callsigns decoded.
 *   samples      in: num_samples mono samples at the configured rate, read only; sample 0 is at
 *                config.start_time. One slot and the second after it are analysed; FT8 audio that
 *                starts before the boundary is searched for transmissions from 2.1 s before it to
 *                3.1 s after it (on time +-2.5 s), from 2.3 s before the boundary to the end of the
 *                latest of those frames. Samples beyond are ignored, fewer are decoded as far as
 *                they go. Non-finite samples, samples far above the slot's level and static
 *                crashes are blanked and steady carriers (birdies, mains hum) subtracted (at the
 *                decoders' rate when it is at most 48000 Hz); a DC offset is removed; the level
 *                may be anything from 1e-6 to 1e6 (see bft8x_decode_info).
 *   num_samples  in: 0 or more.
 *   records      out: caller-owned array of max_records records.
 *   max_records  in: capacity of records, 0..BFT8X_MAX_RECORDS (more acts as BFT8X_MAX_RECORDS).
 *   info         out: may be NULL; else its size set by the caller. Every field within info->size is
 *                written, with zeros when the call fails (except on BFT8X_E_VERSION).
 * State: the first decode that needs them builds the deep decoder's plans and buffers (and, at a rate
 * the decoder does not work at, the resampler to it); the object keeps them until it is destroyed,
 * so later decodes obtain no memory for them.
 * Returns the number of records written, strongest first, each distinct message once; or
 * BFT8X_E_VERSION (info->size names no layout of this library; nothing decoded, info not written),
 * BFT8X_E_ARGUMENT (decoder or samples NULL with num_samples > 0, records NULL with max_records > 0,
 * a negative count) or BFT8X_E_NO_MEMORY (nothing decoded). */
BFT8X_EXPORT int bft8x_decode(bft8x_decoder* decoder, const float* samples, int num_samples, bft8x_record* records,
                              int max_records, bft8x_decode_info* info);

/* ---- Encoding -------------------------------------------------------------------------------- */

#define BFT8X_ENCODE_STRICT 1 /* refuse a text that would be received differently (BFT8X_E_INEXACT) */

/* Number of samples of one transmission at sample_rate, or BFT8X_E_RATE when the rate gives less
 * than one sample per symbol, or BFT8X_E_ARGUMENT for an unknown protocol. */
BFT8X_EXPORT int bft8x_encode_size(int protocol, int sample_rate);

/* Packs a message text into its payload.
 *   decoder   in/out: may be NULL; when given, its callsign table learns the callsigns of the text.
 *   text      in: the message text.
 *   flags     in: 0 or BFT8X_ENCODE_STRICT.
 *   payload   out: BFT8X_PAYLOAD_BYTES bytes.
 *   received  out: may be NULL; else BFT8X_TEXT_SIZE bytes: the text as a receiver that knows the
 *             text's callsigns will show it (for instance "K1ABC W9XYZ +00" for "K1ABC W9XYZ QSO",
 *             "CQ K1ABC FN42" for "CQ K1ABC FN42AB", "<HELLO> <WORLD>" for "HELLO WORLD", whose
 *             words travel as hashes). With a decoder, its callsign table decides the hashes
 *             ("<...>" where it cannot single one out); without one, the text's own callsigns do.
 *             Written on success and on BFT8X_E_INEXACT, so a caller can show what would be sent.
 * Returns BFT8X_OK, BFT8X_E_ARGUMENT (text or payload NULL, unknown flags), BFT8X_E_TEXT (cannot be
 * packed, or empty or blank: receivers never show the all-zero payload) or BFT8X_E_INEXACT. */
BFT8X_EXPORT int bft8x_pack(bft8x_decoder* decoder, const char* text, int flags, uint8_t payload[BFT8X_PAYLOAD_BYTES],
                            char* received);

/* Why a word cannot fill a callsign field of a message (bft8x_text_info.call_fault). */
#define BFT8X_CALL_FITS 0      /* it can: a callsign, or DE, QRZ or a CQ call */
#define BFT8X_CALL_MISSING 1   /* the text has no such word */
#define BFT8X_CALL_BRACKETS 2  /* a callsign in angle brackets, which fits only as the second word */
#define BFT8X_CALL_CHARACTER 3 /* a character no callsign holds (call_char) */
#define BFT8X_CALL_SHORT 4     /* fewer than 3 characters */

/* Why a whole text cannot go as free text (bft8x_text_info.free_text_fault). */
#define BFT8X_FREE_TEXT_FITS 0      /* it can: at most 13 characters of space 0-9 A-Z + - . / ? */
#define BFT8X_FREE_TEXT_LONG 1      /* more than 13 characters */
#define BFT8X_FREE_TEXT_CHARACTER 2 /* a character free text cannot carry (free_text_char) */
#define BFT8X_FREE_TEXT_BLANK 3     /* empty or blank: it would be the all-zero payload, never shown */

/* How a text packs, or why it cannot (output of bft8x_describe_text): the message type, the words
 * as the packer reads them, and what keeps each reading from fitting. */
typedef struct bft8x_text_info {
    int size;                       /* in: sizeof(bft8x_text_info), set by the caller */
    int i3, n3;                     /* the message type it packs into (as bft8x_unpack gives it), or
                                       -1 and -1 when it cannot be packed */
    char received[BFT8X_TEXT_SIZE]; /* the text as a receiver will show it (bft8x_pack without an
                                       object), "" when it cannot be packed */
    int words;                      /* words the packer reads: 0 for an empty or blank text, 1..3, or
                                       4 for more than three */
    char word[3][BFT8X_TEXT_SIZE];  /* the first three as the packer reads them (cut to the longest
                                       it takes; "CQ" with a modifier, as "CQ DX", is one word); ""
                                       for those missing */
    int call_fault[2];              /* why word[0] and word[1] cannot fill a callsign field:
                                       BFT8X_CALL_* */
    int call_char[2];               /* the character at fault of BFT8X_CALL_CHARACTER (its code,
                                       0..255), else 0 */
    int free_text_fault;            /* why the whole text cannot go as free text: BFT8X_FREE_TEXT_* */
    int free_text_char;             /* the character at fault of BFT8X_FREE_TEXT_CHARACTER, else 0 */
} bft8x_text_info;

/* Describes how a text packs, or why it cannot, so that a program can tell its user what to change.
 * The faults are filled whether or not the text packs (a standard message that could also go as
 * free text has free_text_fault BFT8X_FREE_TEXT_FITS).
 *   text  in: the message text; nothing folds case.
 *   info  out: its size set by the caller; every field within info->size written.
 * Returns BFT8X_OK (the text packs, as bft8x_pack would), BFT8X_E_TEXT (it cannot, or it is empty or
 * blank), BFT8X_E_ARGUMENT (text or info NULL) or BFT8X_E_VERSION (info->size names no layout of
 * this library; nothing written). */
BFT8X_EXPORT int bft8x_describe_text(const char* text, bft8x_text_info* info);

/* The channel symbols (tones) of a payload: 79 for FT8, 105 for FT4.
 * Returns the number written, BFT8X_E_ARGUMENT (NULL pointer, unknown protocol) or
 * BFT8X_E_TOO_SMALL (max_tones below the count). */
BFT8X_EXPORT int bft8x_tones(int protocol, const uint8_t payload[BFT8X_PAYLOAD_BYTES], uint8_t* tones, int max_tones);

/* The text of a payload, hashed callsigns looked up in the object's callsign table ("<...>" when it
 * cannot single one out).
 *   decoder   in/out: may be NULL (hashed callsigns then show as "<...>").
 *   text      out: BFT8X_TEXT_SIZE bytes.
 *   i3, n3    out: may be NULL; the message type.
 * Returns BFT8X_OK, BFT8X_E_ARGUMENT or BFT8X_E_PAYLOAD (text made empty). */
BFT8X_EXPORT int bft8x_unpack(bft8x_decoder* decoder, const uint8_t payload[BFT8X_PAYLOAD_BYTES], char* text, int* i3,
                              int* n3);

/* The audio of one transmission of a text.
 *   decoder      in/out: may be NULL; as for bft8x_pack.
 *   text, flags  in: as for bft8x_pack.
 *   frequency    in: Hz of tone 0; finite, 0 .. sample_rate / 2.
 *   sample_rate  in: Hz; at least one sample per symbol.
 *   protocol     in: BFT8X_FT8 or BFT8X_FT4.
 *   samples      out: caller-owned buffer of max_samples floats; the waveform starts and ends at 0
 *                and its peak magnitude never exceeds 1.0.
 *   received     out: may be NULL; as for bft8x_pack.
 * Returns the number of samples written (bft8x_encode_size), or BFT8X_E_ARGUMENT, BFT8X_E_RATE,
 * BFT8X_E_TEXT, BFT8X_E_INEXACT, BFT8X_E_TOO_SMALL or BFT8X_E_NO_MEMORY; nothing is written to
 * samples on failure. */
BFT8X_EXPORT int bft8x_encode(bft8x_decoder* decoder, const char* text, int flags, float frequency, int sample_rate,
                              int protocol, float* samples, int max_samples, char* received);

/* ---- Callsign tables ------------------------------------------------------------------------- */

/* Saves the object's callsign table into a text, so that a later object (after a restart) can show
 * the hashed callsigns of stations heard before it.
 *   decoder  in: the object; its table is read, not changed.
 *   text     out: caller-owned buffer of size bytes, or NULL with size 0 to ask for the size; on
 *            success it holds "bft8x callsigns 1\n" and one callsign a line, least recently heard
 *            first, and a NUL.
 * Returns the number of bytes the text needs including its NUL (written only when size is at least
 * that), or BFT8X_E_ARGUMENT (decoder NULL, text NULL with size > 0, size negative). With a size
 * below the result, nothing is written and the result says how much to provide. */
BFT8X_EXPORT int bft8x_save_callsigns(const bft8x_decoder* decoder, char* text, int size);

/* Teaches the object's callsign table the callsigns of a text made by bft8x_save_callsigns, in their
 * order, as if they had just been heard (the least recently heard first); callsigns already known
 * are moved up. A table that overflows forgets its least recently heard, as in decoding.
 *   text  in: size bytes (a NUL ends it early); read, not kept.
 * Returns the number of callsigns learnt, or BFT8X_E_ARGUMENT (decoder or text NULL, size negative,
 * a text that does not start with the header line, or a line that is not a callsign: then nothing
 * is learnt). */
BFT8X_EXPORT int bft8x_restore_callsigns(bft8x_decoder* decoder, const char* text, int size);

/* ---- Streams --------------------------------------------------------------------------------- */

/* A stream decodes live audio as it comes: the caller pushes audio of any length in any chunk size
 * and takes records and events as they are found. The stream owns a decoder object and a worker
 * thread. Audio is cut into UTC slots; each slot is decoded by early passes on the audio received
 * so far (FT8: the audio up to 11.8 s and up to 13.5 s after the boundary; FT4: 5.0 s and 6.0 s),
 * in which the symbols not yet received count as unknown, and by a final pass once the slot's audio
 * is in, including transmissions from clocks 2.5 s late (FT8 16.0 s, FT4 8.0 s after the
 * boundary). A final pass decodes the slot window exactly as bft8x_decode does.
 *
 * With config.predictions set, each slot is decoded once more after its final pass for each of up to
 * eight predictions of the slots before: a contact step heard from B to A (a grid, a report, R and a
 * report, RRR or RR73) predicts A's next step to B one slot later and, when it did not come, three
 * slots later. Each such decode runs the decoder's a-priori passes with B as the own callsign, A as
 * the worked one and B's step as the contact state (as bft8x_set_calls and bft8x_set_contact set
 * them; the stream's own settings are put back after), at effort 1 with two passes, and the
 * predicted decodes of a slot stop after 12 % of the slot's length. Only decodes those passes made
 * with the predicted callsigns, of messages the slot had not reported, are kept: records of the
 * final pass (final 1) with record.ap BFT8X_AP_PREDICTED, queued after the slot's summary, which
 * does not count them. A CQ call predicts nothing (its answers share only the caller's callsign,
 * which the a-priori passes gain next to nothing from).
 *
 * Each message is reported once per slot: the first pass that decodes it gives a record with a new
 * id; a later pass that measures it noticeably differently (SNR by 1 dB, time by 0.05 s or frequency
 * by 1 Hz or more, another text once a hashed callsign resolves, fewer assumptions) gives an update:
 * a record with a new id whose `improves` names the id of the record it replaces. A message an early
 * pass reported stays reported when the final pass does not find it again.
 *
 * Thread safety: bft8x_stream_push, bft8x_stream_set_time and bft8x_stream_end make up the producer
 * side: they must not overlap each other (one pushing thread at a time), never wait for decoding
 * work, take no lock and obtain no memory, so an audio callback may call them. bft8x_stream_poll
 * and bft8x_stream_wait may be called from any thread at the same time as the producer and each
 * other; poll never waits for decoding work (it holds a lock only to copy items out). The setters
 * may be called from any thread; they wait for a pass in progress to end. bft8x_stream_destroy
 * must not overlap any other call on the stream.
 *
 * Times: UTC is seconds since 1970-01-01 00:00:00 as a double (the receiver's clock). Slot
 * boundaries are multiples of 15 s (FT8) or 7.5 s (FT4) of it. */

typedef struct bft8x_stream bft8x_stream;

/* What a stream item is (bft8x_stream_item.kind). */
#define BFT8X_ITEM_RECORD 1  /* a decoded message, or an update of one */
#define BFT8X_ITEM_PASS 2    /* a pass over a slot ended; the final one carries the slot's summary */
#define BFT8X_ITEM_GAP 3     /* audio missing inside a slot: time set past the audio's end */
#define BFT8X_ITEM_OVERRUN 4 /* audio dropped because the ring was full: decoding is behind */
#define BFT8X_ITEM_LATE 5    /* an early pass skipped: the audio had already reached the next pass */
#define BFT8X_ITEM_SKIPPED 6 /* a slot not decoded: its audio began after its transmissions start */

/* Options of a stream (bft8x_stream_set_options). */
#define BFT8X_STREAM_EARLY 1            /* run the early passes (default on) */
#define BFT8X_STREAM_CLOCK_CORRECTION 2 /* cut slots by the clock estimate (default off) */

/* One record or event. Fields not named for a kind are 0. Like bft8x_record it travels in arrays
 * and has no size field: its layout changes only with the major version. */
typedef struct bft8x_stream_item {
    int kind;          /* BFT8X_ITEM_* */
    double slot_utc;   /* UTC of the slot's boundary */
    int final;         /* RECORD, PASS: 1 from the final pass, 0 from an early pass */
    float audio_end;   /* RECORD, PASS: s after the boundary where the pass's audio ended */
    int id;            /* RECORD: this record's id: 1, 2, ... in the order records are made */
    int improves;      /* RECORD: 0 for a message new in its slot, else the id it replaces */
    bft8x_record record; /* RECORD: record.time is relative to the slot boundary */
    int records;       /* PASS: records this pass gave (new ones and updates) */
    int messages;      /* PASS final: distinct messages reported for the slot over all its passes */
    float seconds;     /* PASS: wall-clock s the pass took; GAP, OVERRUN: s of audio missing from
                          this slot on (the item names the earliest slot being assembled that loses
                          audio; slots wholly inside a long gap get no item of their own);
                          SKIPPED: s of the slot's window missing */
    float level_db;    /* PASS final: rms level of the slot's audio, dB below full scale (1.0);
                          -200 for digital silence */
    float peak;        /* PASS final: largest sample magnitude in the slot */
    int clipped;       /* PASS final: 1 when samples reach full scale (the input clips) */
    int silent;        /* PASS final: 1 when the slot holds no signal at all (below -90 dB) */
    float clock_offset;      /* PASS final: estimated receiver clock error in s (positive: the
                                transmissions arrive late by the receiver's clock) */
    float clock_uncertainty; /* PASS final: its standard error in s; negative: no estimate yet */
    float clock_applied;     /* PASS: s by which this slot was cut later than its boundary */
} bft8x_stream_item;

/* Creates a stream.
 *   config  in: the decoder's configuration (bft8x_config_init; protocol, sample_rate, decoder,
 *           effort, passes, frequency range and time budget apply to every pass); start_time is
 *           ignored: the stream cuts its own windows. Read, not kept.
 *   stream  out: the new stream, or NULL on failure.
 * All memory the stream's audio path needs (a ring of 30 s of FT8 or 15 s of FT4 audio at the
 * rate, the slot windows, the record queue) is obtained here; the worker starts here.
 * Returns BFT8X_OK, the results of bft8x_decoder_create (BFT8X_E_VERSION among them), or
 * BFT8X_E_NO_MEMORY (also when the worker thread cannot be started). */
BFT8X_EXPORT int bft8x_stream_create(const bft8x_config* config, bft8x_stream** stream);

/* Stops the worker (a pass in progress ends first) and releases everything. Items not polled are
 * lost. NULL is ignored. */
BFT8X_EXPORT void bft8x_stream_destroy(bft8x_stream* stream);

/* Producer: the UTC of the next sample pushed. Call it before the first push, and again after any
 * interruption (lost audio, a stepped clock). A time more than 20 ms past the end of the audio so
 * far leaves a gap (one BFT8X_ITEM_GAP); one more than 0.3 s before it drops the slots being
 * assembled (BFT8X_ITEM_SKIPPED each) and starts afresh; one in between moves the clock quietly
 * (a small step back writes the audio after it over what came before).
 * Returns BFT8X_OK or BFT8X_E_ARGUMENT (stream NULL, utc not finite or negative). */
BFT8X_EXPORT int bft8x_stream_set_time(bft8x_stream* stream, double utc);

/* Producer: appends count mono samples at the configured rate (read, not kept). Never waits; when
 * the worker is so far behind that the ring is full, the samples that do not fit are dropped and
 * reported (BFT8X_ITEM_OVERRUN), and time goes on past them.
 * Returns BFT8X_OK, or BFT8X_E_ARGUMENT (stream NULL, samples NULL with count > 0, count negative,
 * no bft8x_stream_set_time before). */
BFT8X_EXPORT int bft8x_stream_push(bft8x_stream* stream, const float* samples, int count);

/* Producer: the audio pushed so far is all (the end of a file, listening stops): the slots being
 * assembled get their final pass at once, with silence for the audio they miss. A later push
 * goes on where the audio stopped.
 * Returns BFT8X_OK or BFT8X_E_ARGUMENT (stream NULL). */
BFT8X_EXPORT int bft8x_stream_end(bft8x_stream* stream);

/* Takes up to max_items items, oldest first, without waiting.
 *   items  out: caller-owned array of max_items items.
 * Returns the number written (0 when none is waiting) or BFT8X_E_ARGUMENT (stream NULL, items NULL
 * with max_items > 0, max_items negative). The queue holds 4096 items; while it is full the worker
 * waits for room (records are never dropped), and the audio pushed meanwhile may overrun. */
BFT8X_EXPORT int bft8x_stream_poll(bft8x_stream* stream, bft8x_stream_item* items, int max_items);

/* Waits until an item is waiting or timeout_ms (0..60000) have passed.
 * Returns the number of items waiting (0 after the timeout), or BFT8X_E_ARGUMENT. */
BFT8X_EXPORT int bft8x_stream_wait(bft8x_stream* stream, int timeout_ms);

/* Waits until the worker has decoded all audio pushed so far (every pass that audio makes due has
 * run and its items are queued), or timeout_ms (0..600000) have passed.
 * Returns 1 when idle, 0 after the timeout, or BFT8X_E_ARGUMENT. */
BFT8X_EXPORT int bft8x_stream_idle(bft8x_stream* stream, int timeout_ms);

/* Sets the BFT8X_STREAM_* flags: BFT8X_STREAM_EARLY for the passes from now on, the clock
 * correction for the slots opened from now on. Returns BFT8X_OK or BFT8X_E_ARGUMENT (stream NULL,
 * an unknown flag). */
BFT8X_EXPORT int bft8x_stream_set_options(bft8x_stream* stream, int flags);

/* bft8x_set_calls, bft8x_set_contact, bft8x_save_callsigns and bft8x_restore_callsigns on the
 * stream's decoder object, between its passes; same arguments and results (stream in place of
 * decoder). */
BFT8X_EXPORT int bft8x_stream_set_calls(bft8x_stream* stream, const char* my_call, const char* his_call);
BFT8X_EXPORT int bft8x_stream_set_contact(bft8x_stream* stream, int state);
BFT8X_EXPORT int bft8x_stream_save_callsigns(bft8x_stream* stream, char* text, int size);
BFT8X_EXPORT int bft8x_stream_restore_callsigns(bft8x_stream* stream, const char* text, int size);

/* ---- Decode limits: many streams on a few cores ---------------------------------------------- */

/* A decode limit bounds how many passes of the streams that share it decode at once: a program
 * with many streams (a skimmer's 16 segments) decodes on as many cores as it chooses, not on one
 * thread per stream. A pass waits for a free place before it decodes; when one frees, the waiting
 * pass whose audio ended first (in UTC) takes it, so the oldest audio is decoded first across all
 * the streams. The time a pass waits counts in no time budget and not in its PASS item's seconds.
 * Thread safety: a limit may be shared by streams used from any threads. */
typedef struct bft8x_decode_limit bft8x_decode_limit;

/* Creates a limit of `passes` passes decoding at once (1..1024; one per core used for decoding).
 *   limit  out: the new limit, or NULL on failure.
 * Returns BFT8X_OK, BFT8X_E_ARGUMENT (limit NULL, passes out of range) or BFT8X_E_NO_MEMORY. */
BFT8X_EXPORT int bft8x_decode_limit_create(int passes, bft8x_decode_limit** limit);

/* Releases a limit. No stream may use it any more: destroy them, or set their limit to NULL,
 * first. NULL is ignored. */
BFT8X_EXPORT void bft8x_decode_limit_destroy(bft8x_decode_limit* limit);

/* Puts the stream's passes under limit (NULL: none, the default) from its next pass on; waits for a
 * pass in progress to end, as the setters do. The limit is kept, not owned: it must outlive its use
 * by the stream. Returns BFT8X_OK or BFT8X_E_ARGUMENT (stream NULL). */
BFT8X_EXPORT int bft8x_stream_set_decode_limit(bft8x_stream* stream, bft8x_decode_limit* limit);

#ifdef __cplusplus
}
#endif

#endif /* BFT8X_H */
