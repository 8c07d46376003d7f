/*
 * bft8: FT8 and FT4 message coding, synthesis and decoding.
 *
 * The library has six plain C exports and no handles. Every call runs to completion on the caller's
 * thread and keeps no pointer to any caller buffer after it returns.
 *
 * Thread safety: NONE. The library keeps a little process-wide state (a table of callsigns seen, the
 * deep decoder's two settings and its transform plans) without any lock. The caller must run one call
 * at a time, across all six functions; from which thread does not matter.
 *
 * Process-wide state, all of it:
 *   - the callsign table: every callsign that any call packs or unpacks is remembered, so that a later
 *     message carrying only its hash can show it in full. bft8_check and bft8_encode write it too.
 *     It starts empty and is never cleared (a full table of 1024 entries replaces old ones).
 *   - hthr (initially 78.0) and scale (initially 3.6), set by bft8_set_hthr and bft8_set_scale and
 *     read only by bft8_decode2.
 *   - the deep decoder's transform plans, a 192000-point slot spectrum buffer (1,536,000 bytes) and an
 *     edge taper, built by the first bft8_decode2 call and kept until the process ends.
 *
 * Texts are NUL-terminated 8-bit strings. Nothing folds case: callsigns, CQ modifiers and free text
 * must be written in capital letters. Audio is mono, 32-bit float, at the sample rate the caller states.
 */
#ifndef BFT8_H
#define BFT8_H

#if defined(_WIN32)
#if defined(BFT8_BUILDING_LIBRARY)
#define BFT8_EXPORT __declspec(dllexport)
#else
#define BFT8_EXPORT __declspec(dllimport)
#endif
#else
#define BFT8_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol selectors for bft8_encode and bft8_decode: 0 is FT8, any other value is FT4. */
#define BFT8_PROTOCOL_FT8 0
#define BFT8_PROTOCOL_FT4 1

/* Results of bft8_encode below 0. */
#define BFT8_ENCODE_BAD_TEXT (-1)  /* the text cannot be packed into any message type */
#define BFT8_ENCODE_TOO_SMALL (-2) /* max_samples is smaller than the waveform */
#define BFT8_ENCODE_BAD_ARGUMENT \
    (-3)                           /* null samples, non-finite frequency, or a sample rate that is
                                         not positive or gives less than one sample per symbol */
#define BFT8_ENCODE_NO_MEMORY (-4) /* working memory could not be obtained */

/* Size of a text buffer that always holds one unpacked message text with its NUL. */
#define BFT8_MESSAGE_TEXT_SIZE 35

/*
 * bft8_check: tells whether a message text can be sent.
 *   text   in: NUL-terminated message text; may be NULL.
 * Returns 1 when the text packs into a 77-bit payload (the same packer bft8_encode uses), 0 when it
 * does not or text is NULL.
 * State: callsigns met while packing are remembered in the callsign table, even when the text is
 * refused.
 */
BFT8_EXPORT int bft8_check(const char* text);

/*
 * bft8_encode: the audio of one FT8 or FT4 transmission of a message text.
 *   text         in: NUL-terminated message text.
 *   frequency    in: audio frequency of tone 0 in Hz; must be finite.
 *   sample_rate  in: output sample rate in Hz; must give at least one sample per symbol
 *                (at least 4 Hz for FT8, 11 Hz for FT4).
 *   protocol     in: 0 for FT8 (79 symbols of 0.16 s), any other value for FT4 (105 symbols of 0.048 s).
 *   samples      out: caller-owned buffer of max_samples floats.
 *   max_samples  in: capacity of samples, in samples.
 * Returns the number of samples written, N = symbols x n where n = round(sample_rate x symbol
 * period): 151680 for FT8 and 60480 for FT4 at 12000 Hz. The waveform starts and ends at 0 and its
 * peak magnitude never exceeds 1.0. Negative results write nothing to samples; they are checked in
 * this order, and the first that applies is returned:
 *   BFT8_ENCODE_BAD_TEXT (-1)     text is NULL or cannot be packed (even when max_samples is 0);
 *   BFT8_ENCODE_BAD_ARGUMENT (-3) samples is NULL, frequency is not finite, or sample_rate is not
 *                                 positive or gives n < 1;
 *   BFT8_ENCODE_TOO_SMALL (-2)    max_samples < N;
 *   BFT8_ENCODE_NO_MEMORY (-4)    working memory could not be obtained.
 * State: callsigns of the text are remembered in the callsign table (also on -2, -3 and -4).
 */
BFT8_EXPORT int bft8_encode(const char* text, float frequency, int sample_rate, int protocol, float* samples,
                            int max_samples);

/*
 * bft8_decode: finds and decodes every FT8 or FT4 signal in a buffer of audio.
 *   samples      in: num_samples mono samples at sample_rate Hz, read only. A 15 s FT8 slot or a
 *                7.5 s FT4 slot fills the analysis; longer audio is analysed only that far.
 *   num_samples  in: number of samples.
 *   sample_rate  in: Hz; 6207..384000 for FT8 and 6188..384000 for FT4.
 *   protocol     in: 0 for FT8, any other value for FT4.
 *   out          out: caller-owned text buffer of out_size bytes.
 *   out_size     in: size of out in bytes.
 * Each decoded message is one line "%.1f\t%.4f\t%.3f\t%s\n": SNR in dB (-28.0 .. 40.0, or -24.0
 * when it cannot be estimated), start time in seconds from the first sample (one symbol period after
 * the true start of the transmission), frequency of tone 0 in Hz, and the message text. Each distinct
 * message is reported once, at most 100 per call.
 * The SNR is the tone power over the noise of the spectrogram's bins, less 26.02 dB: referred to
 * 2500 Hz for FT8's 6.25 Hz bins, so FT4's bins, 3.3 times wider, read about 5.2 dB below the 2500 Hz
 * figure. Another signal within about -75..+125 Hz of tone 0 (-250..+420 Hz in FT4) lands in the
 * noise bins and lowers the figure.
 * Returns the number of complete lines written into out. out is made an empty string first and stays
 * NUL-terminated; when a line does not fit, decoding stops and the cut-short beginning of that line
 * may follow the last complete line. Returns 0 and writes nothing when out is NULL or out_size < 1;
 * returns 0 with out empty when samples is NULL, num_samples < 1 or sample_rate is outside its limits.
 * When working memory cannot be obtained, the lines decoded so far are returned (0 before any).
 * Non-finite samples (NaN, Inf) are tolerated.
 * State: callsigns of decoded messages are remembered in, and hashed callsigns looked up from, the
 * callsign table.
 */
BFT8_EXPORT int bft8_decode(const float* samples, int num_samples, int sample_rate, int protocol, char* out,
                            int out_size);

/*
 * bft8_decode2: the deep FT8 decoder for one 15 s slot, with a-priori decoding.
 *   samples      in: mono FT8 audio at 12000 Hz, read only; sample 0 is time 0 of every reported
 *                time. The first 192000 samples (16 s) enter the slot transform. May be NULL
 *                (decoded as silence).
 *   num_samples  in: number of samples; below 0 acts as 0.
 *   my_call      in: own callsign, NUL-terminated; NULL or "" disables a-priori decoding.
 *   his_call     in: callsign of the station being worked; NULL or "" limits a-priori decoding to
 *                my_call.
 *   depth        in: 1, 2 or 3 (smaller values act as 1, larger as 3): more candidates and passes
 *                with depth; whole-reply matching from depth 2.
 *   out          out: caller-owned text buffer of out_size bytes.
 *   out_size     in: size of out in bytes.
 * Each decoded message is one line "%.1f\t%.4f\t%.3f\t%s%s\n": SNR in dB (at most 40.0, at least
 * -28.0), start time in seconds, frequency of tone 0 in Hz, the message text and a marker of
 * a-priori decoding: "" when decoded from the signal alone, "\ta1" with my_call assumed, "\ta2" with
 * both callsigns assumed, "\ta3" when matched as a whole expected reply (my_call his_call RRR, RR73
 * or 73). A marked line always starts with my_call (and, for a2 and a3, continues with his_call).
 * Returns the number of complete lines (0..100). out is made an empty string first; when a line does
 * not fit, decoding stops and the cut-short beginning of that line may follow the last complete one.
 * Returns 0 and writes nothing when out is NULL or out_size < 1. When working memory cannot be
 * obtained, the lines decoded so far are returned.
 * State: builds the deep decoder's plans and buffers on its first call; reads hthr and scale; packs
 * my_call and his_call and unpacks decodes through the callsign table.
 */
BFT8_EXPORT int bft8_decode2(const float* samples, int num_samples, const char* my_call, const char* his_call,
                             int depth, char* out, int out_size);

/*
 * bft8_set_hthr: sets the correlation a whole expected reply must exceed to be accepted by later
 * bft8_decode2 calls (initially 78.0). Not range-checked.
 */
BFT8_EXPORT void bft8_set_hthr(float hthr);

/*
 * bft8_set_scale: sets the factor from normalised soft values to LDPC log-likelihoods used by later
 * bft8_decode2 calls (initially 3.6). Not range-checked: 0 disables the signal in plain passes, a
 * negative value inverts it.
 */
BFT8_EXPORT void bft8_set_scale(float scale);

#ifdef __cplusplus
}
#endif

#endif /* BFT8_H */
